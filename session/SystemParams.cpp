/*
 * Holds the catalogue of system parameters and the two substitutions that replace "$"
 * placeholders. SubstituteSystemParams replaces the plain values first, then the date functions,
 * then $FORMATCURRENTTIME. SubstituteExtractParams does a smaller set with spreadsheet-style
 * dates. Date functions pass through ReplaceDateFunctions into ReplaceCalls, which cuts out each
 * call's argument text and hands it to a lambda. The lambda parses counts with CountOf and base
 * dates with BaseDateOf, then formats the result with DateText. The current time always comes from
 * NowOf, so a clock in TSystemParamValues governs every substitution.
 */
#include "session/SystemParams.h"

#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

const std::vector<TSystemParameter>& SystemParameters() {
    // Built once, on the first call, as a function-local static. Names here carry no "$" and show
    // argument hints, so they serve as display text and are not matched against placeholders.
    static const std::vector<TSystemParameter> list = {
        {"TODAY", 5, "Today's date"},
        {"ORGNAME", 1, "Organisation name"},
        {"ORGCODE", 1, "Organisation code"},
        {"QUERYVERSION", 1, "Query Version"},
        {"INIFILEPATH", 1, "Path to Stratum INI File"},
        {"STATEMENTCONNSTR", 1, "DB Connection String for current statement"},
        {"EMISCONNSTR", 1, "Connection String for EMIS LV"},
        {"USERFUNCTIONFROMID(ID)", 15, "Returns user function from passed User ID"},
        {"TODAYINT", 5, "Today's date"},
        {"ADDSTRINGS(InputField1, OutputField, U)pperL)owerOrM)ixed, OuputLength, InputField 2..n)", 15,
         "Inputfield1 and 2 must be a valid fields in the dataset"},
        {"AGEDATEYRS(1)", 5, "Date of number of years within bracket"},
        {"AGEDATEYRSINT(1)", 5, "Date of number of years within bracket"},
        {"AGEDATEMONTHS(1)", 5, "Date of number of months within bracket"},
        {"AGEDATEMONTHSINT(1)", 5, "Date of number of months within bracket"},
        {"AGEDATEWEEKS(1)", 5, "Date of number of weeks within bracket"},
        {"AGEDATEWEEKSINT(1)", 5, "Date of number of weeks within bracket"},
        {"AGEDATEDAYS(1)", 5, "Date of number of days within bracket"},
        {"AGEDATEDAYSINT(1)", 5, "Date of number of days within bracket"},
        {"AGEDATEYMD(1,1,1)", 5, "Date of number of years monts and days within bracket"},
        {"BASE64IDTOINT(InputField, [OutputField])", 15, "Parses VAMP string identifier to Integer"},
        {"BASE64IDTODMD(InputField, [OutputField])", 15, "Parses VAMP DM & D string identifier to Int64"},
        {"CALCDATE(DateField, OutputField, CalcString)", 15,
         "Where date has a number of years months or days applied to it in the calc string (e.g. \"-3M\" will "
         "subtract 3 months, qParamFunction"},
        {"AGEDATEYMDINT(1,1,1)", 5, "Date of number of years months and days within bracket"},
        {"DATETOMONTHSAGE(DateField, OutputField, BaseDate, MonthsorYears)", 15,
         "Where date is subtracted from base date and Years or months difference are calculated"},
        {"EXPAND_OR{readcode $VVariable Base name$}", 15,
         "Where the OR clause is expanded to use avery variable with a matching root name"},
        {"ENCRYPTID(InputField, [OutputField])", 15, "Encrypts Integer identifier"},
        {"ENCRYPTVAMPID(InputField, [OutputField])", 15, "Encrypts VAMP string identifier"},
        {"FORMATCURRENTTIME(FormatString)", 5, "The current data and time formatted according to the format string"},
        {"FORMATDATE(InputField, OutputField, FormatString)", 15, "Inputfield must be a valid fields in the dataset"},
        {"GETEXPONENT(InputField, OutputField, Exponent)", 15,
         "Outputs the value in the input field raised to the power of the exponent"},
        {"GETSUBFIELD(InputField, OutputField, SubFieldIndex, Delimiter, FieldType, FieldLength, [null inputfield])",
         15, "Outputs the specified subfield in inputfield as the chosen datatype, optionally nulls out the input field"},
        {"GETSUBSTRING(InputField, OutputField, StartIndex, Length, [PadString], [null inputfield])", 15,
         "Outputs the specified substring in inputfield  starting at StartIndex for Length characters, optionally: "
         "pads output with Padstring, nulls out the input field"},
        {"INTDATETODATE(InputField, [OutputField])", 15, "Parses Integer date to date"},
        {"INTDATETOMONTHSAGE(DateField, OutputField, BaseDate, MonthsorYears)", 15,
         "Where date held as string (YYYYMMDD) is subtracted from base date and years or months difference are "
         "calculated"},
        {"RANDOMINT(OutputField, [MaxValue])", 15, "Returns a random integer beween 0 and MaxValue"},
        {"RJDECRYPTSTR(InputField, [OutputField])", 15, "Decrypts unique 24 char string for license authority back to ID"},
        {"RJENCRYPTIDTOSTR(InputField, [OutputField])", 15,
         "Encrypts Integer to unique 24 char string for license authority"},
        {"SUBTRACTTIME(LaterTimeField, OutputField, EarlierTimeField [, DateField])", 15,
         "Where LaterTimeField and EarlierTimeField are times held in string fields in the form HH:MM, DateField is "
         "an optional parameter containing the date that both times relates to"},
        {"STRINGREPLACE(InputField, OutputField, FindString, ReplaceString)", 15,
         "Replaces all instances of  'FindString' argument with 'ReplaceString'"},
    };
    return list;
}

namespace {

// Which substitution a date function serves: SQL and texts read and write dates
// as DD/MM/YYYY, spreadsheet formulas as YYYY-MM-DD.
enum class TDateStyle { Text, Formula };

// With no clock set, the real current time is used.
TDateTime NowOf(const TSystemParamValues& v) { return v.clock ? v.clock() : Now(); }

// For example, RemoveChars("'01/02/2020'", "'\"") gives "01/02/2020".
std::string RemoveChars(std::string text, std::string_view chars) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (chars.find(c) == std::string_view::npos) out += c;
    return out;
}

int CountOf(const std::string& item) {
    const std::string text = Trim(item);
    // " 5 " gives 5, while "five" or an empty item throws.
    const std::optional<int> n = TextToIntValue(text);
    if (!n) throw EStratumError("'" + text + "' is not a valid integer value");
    return *n;
}

TDateTime BaseDateOf(const std::string& item, TDateStyle style) {
    // Quote characters are stripped before parsing, so '01/02/2020' and 01/02/2020 read alike.
    const std::string text = Trim(RemoveChars(item, "'\""));
    TDateTime value = NullDate;
    if (style == TDateStyle::Formula) {
        value = DashedDateToDate(text);
        // In formula style, a parse giving either NullDate or 0 is rejected as not a date.
        if (value != NullDate && value != 0) return value;
    } else if (TryStrToDate(text, value)) {
        return value;
    }
    throw EStratumError("'" + text + "' is not a valid date");
}

std::string DateText(TDateTime result, bool intForm, bool quote, TDateStyle style) {
    // Subtraction outside the supported range yields NullDate, which is refused here rather than
    // written out.
    if (result == NullDate) throw EStratumError("The date is outside the years 1 to 9999");
    // Formula style ignores both intForm and quote.
    if (style == TDateStyle::Formula) return FormatDateTime("yyyy-mm-dd", result);
    if (intForm) return std::to_string(DateToIntDate(result));
    return quote ? QuotedDMYDate(result) : DateToStr(result);
}

// The calls of one function: its INT form first while one occurs (the date
// form's name is the start of it), each call "name(arguments)" read up to the
// first ")" and replaced, with every identical call, by value(arguments, int
// form). Each pass replaces the call it read, so the loop ends; a call that
// cannot be read raises prefix + " not formatted correctly \r\n" + cause.
template <typename Value>
void ReplaceCalls(std::string& text, const std::string& name, bool hasIntForm, const std::string& prefix,
                  Value value) {
    // The INT form is handled first because name is a prefix of intName. Reading
    // "$AGEDATEYRSINT(5)" as name would find "I" where "(" must be and throw.
    const std::string intName = name + "INT";
    while (FindText(text, name) != std::string::npos) {
        const bool intForm = hasIntForm && FindText(text, intName) != std::string::npos;
        const std::string& handled = intForm ? intName : name;
        const size_t at = FindText(text, handled);
        try {
            const size_t open = at + handled.size();
            if (open >= text.size() || text[open] != '(')
                throw EStratumError("\"(\" must follow " + text.substr(at, handled.size()));
            // Arguments end at the first ")", so an argument can never itself contain ")".
            const size_t close = text.find(')', open + 1);
            if (close == std::string::npos) throw EStratumError("The closing \")\" is missing");
            const std::string call = text.substr(at, close - at + 1);
            const std::string replacement = value(text.substr(open + 1, close - open - 1), intForm);
            // Every identical call is replaced at once. With "$AGEDATEYRSINT(5) and
            // $AGEDATEYRS(2)", the first pass replaces the INT call and the second pass the plain
            // one.
            text = ReplaceAllText(text, call, replacement);
        } catch (const std::exception& e) {
            // Causes thrown inside value are wrapped again, so its own messages end up after the
            // prefix line.
            throw EStratumError(prefix + " not formatted correctly " + "\r\n" + e.what());
        }
    }
}

void ReplaceDateFunctions(std::string& text, bool quote, TDateStyle style, const TSystemParamValues& v) {
    // Each entry pairs a placeholder with the function that subtracts n units from a base date.
    static const struct {
        const char* name;
        TDateTime (*before)(int, TDateTime);
    } kOffsets[] = {
        {"$AGEDATEYRS", YearsBefore},
        {"$AGEDATEMONTHS", MonthsBefore},
        {"$AGEDATEWEEKS", WeeksBefore},
        {"$AGEDATEDAYS", DaysBefore},
    };
    for (const auto& f : kOffsets) {
        ReplaceCalls(text, f.name, true, f.name, [&](const std::string& arguments, bool intForm) {
            // Comparison signs are dropped, so "$AGEDATEYRS(>=5)" is read as a count of 5.
            const std::vector<std::string> items = SplitByChar(RemoveChars(arguments, "=><"), ",");
            if (items.empty() || items.size() > 2)
                throw EStratumError("A count and an optional base date are expected");
            const int n = CountOf(items[0]);
            // Without a base date the full current moment from NowOf is used, not truncated with
            // DateOf as $TODAY is.
            const TDateTime base = items.size() == 2 ? BaseDateOf(items[1], style) : NowOf(v);
            return DateText(f.before(n, base), intForm, quote, style);
        });
    }
    ReplaceCalls(text, "$AGEDATEYMD", true, "AGEDATEYMD", [&](const std::string& arguments, bool intForm) {
        // Single quotes are removed here too. "1,2,3,'01/02/2020'" yields four items and takes its
        // base from the fourth.
        const std::vector<std::string> items = SplitByChar(RemoveChars(arguments, "=><'"), ",");
        if (items.size() < 3) throw EStratumError("AGEDATEYMD not formatted correctly, too few parameters");
        if (items.size() > 4) throw EStratumError("Years, months, days and an optional base date are expected");
        const TDateTime base = items.size() == 4 ? BaseDateOf(items[3], style) : NowOf(v);
        return DateText(SubtractYMD(CountOf(items[0]), CountOf(items[1]), CountOf(items[2]), base), intForm, quote,
                        style);
    });
}

}  // namespace

std::string SubstituteSystemParams(const std::string& text, bool quote, const TSystemParamValues& v) {
    // Text with no "$" is returned untouched without reading the clock.
    if (text.find('$') == std::string::npos) return text;
    auto shown = [quote](const std::string& value) { return quote ? SQLLiteral(value) : value; };
    const TDateTime today = DateOf(NowOf(v));
    // $TODAYINT must go before $TODAY, because $TODAY is its prefix and would otherwise leave
    // "INT" behind a date. The integer form is never quoted.
    std::string out = ReplaceAllText(text, "$TODAYINT", std::to_string(DateToIntDate(today)));
    out = ReplaceAllText(out, "$TODAY", shown(DateToStr(today)));
    out = ReplaceAllText(out, "$ORGNAME", shown(v.organisationName));
    out = ReplaceAllText(out, "$ORGCODE", shown(v.organisationCode));
    out = ReplaceAllText(out, "$QUERYVERSION", shown(v.queryVersion));
    out = ReplaceAllText(out, "$INIFILEPATH", shown(v.settingsFilePath));
    // The callback is called only when the placeholder is present. An empty callback gives an
    // empty value.
    if (FindText(out, "$STATEMENTCONNSTR") != std::string::npos)
        out = ReplaceAllText(out, "$STATEMENTCONNSTR",
                             shown(v.statementConnectionString ? v.statementConnectionString() : std::string()));
    out = ReplaceAllText(out, "$EMISCONNSTR", shown(v.emisConnectionString));

    ReplaceDateFunctions(out, quote, TDateStyle::Text, v);
    // The date functions run before $FORMATCURRENTTIME. The formatted time is always an SQL
    // literal, even when quote is false.
    ReplaceCalls(out, "$FORMATCURRENTTIME", false, "FORMATCURRENTTIME", [&](const std::string& arguments, bool) {
        return SQLLiteral(FormatDateTime(RemoveChars(arguments, "=><"), NowOf(v)));
    });
    return out;
}

std::string SubstituteExtractParams(const std::string& text, const TSystemParamValues& v) {
    if (text.find('$') == std::string::npos) return text;
    // Dates here are YYYY-MM-DD with no quoting. Of these values, only $QUERYVERSION goes in as an
    // SQL literal.
    std::string out = ReplaceAllText(text, "$TODAY", FormatDateTime("yyyy-mm-dd", DateOf(NowOf(v))));
    out = ReplaceAllText(out, "$ORGNAME", v.organisationName);
    out = ReplaceAllText(out, "$ORGCODE", v.organisationCode);
    out = ReplaceAllText(out, "$INIFILEPATH", v.settingsFilePath);
    out = ReplaceAllText(out, "$QUERYVERSION", SQLLiteral(v.queryVersion));
    // quote is false and formula style is set, so date functions give YYYY-MM-DD text and read
    // base dates in that form.
    ReplaceDateFunctions(out, false, TDateStyle::Formula, v);
    return out;
}

}  // namespace stratum
