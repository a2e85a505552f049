// The date and time functions of the query function table: FORMATDATE,
// SUBTRACTTIME, the ages (STRDATETOMONTHSAGE, INTDATETOMONTHSAGE,
// DATETOMONTHSAGE), CALCDATE and INTDATETODATE.
#include <algorithm>
#include <cmath>

#include "dataaccess/QueryFunc.h"
#include "dataaccess/QueryFuncClasses.h"
#include "functions/DateTime.h"
#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

// The format text may be shorter than its result ("AGEYM" gives "10y 3m"), so
// the text field is never narrower than this.
constexpr int kMinDateFormatWidth = 30;

// FORMATDATE: argument 3 chooses, once at construction, between a date picture, a numbered-day
// picture and one of the age modes.
class TDateFormatFunc : public TQueryFunc {
public:
    TDateFormatFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        if (ArgCount() < 3) Fail("No date string format specified");
        format_ = Arg(3);
        const std::string upper = AnsiUpperCase(format_);
        // rfind(..., 0) == 0 tests for the prefix. The age modes need the whole upper-cased text
        // to match, and any other "AGE..." text becomes AgeOther, which gives null on every row.
        if (upper.rfind("AGE", 0) == 0) {
            if (upper == "AGEYEARS") mode_ = TMode::AgeYears;
            else if (upper == "AGEMONTHS") mode_ = TMode::AgeMonths;
            else if (upper == "AGEDAYS") mode_ = TMode::AgeDays;
            else if (upper == "AGEYM") mode_ = TMode::AgeYM;
            else mode_ = TMode::AgeOther;
        } else if (upper.rfind("NDDD", 0) == 0) {
            mode_ = TMode::NumberedDay;
            // The leading "N" is dropped, so "NDDD dd/mm" formats with the picture "DDD dd/mm" and
            // has the day's number put in front.
            picture_ = format_.substr(1);
        } else {
            picture_ = format_;
        }
        // The output width is the format's length, but never less than 30: "dd/mm/yyyy" (10
        // characters) gives 30, and a 40-character format gives 40.
        SetOutput(TFieldType::String, std::max(static_cast<int>(format_.size()), kMinDateFormatWidth), "DateFormat");
        SetErrorText("Error formatting date string");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TDbValue& in = Input(ds).Value();
        const TDateTime date = in.AsDateTime();
        switch (mode_) {
            case TMode::Picture:
            case TMode::NumberedDay: {
                // The value's own buffer is rewritten in place, and SetTextKind then marks it as
                // text, so each row reuses the buffer.
                std::string& out = value.Buffer();
                out.clear();
                if (mode_ == TMode::NumberedDay) {
                    out.reserve(picture_.size() + 4);
                    out += "0 ";  // the day's number goes here
                }
                // A date that cannot be formatted gives null, not an error.
                if (!AppendFormatDateTime(out, picture_, date)) {
                    value.SetNull();
                    return;
                }
                if (mode_ == TMode::NumberedDay) {
                    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
                    int number = 0;
                    // The three characters after "0 " are compared with English day abbreviations,
                    // Mon = 1 through Sun = 7. So "Wed 03/01" becomes "3 Wed 03/01". With no
                    // match, the "0 " prefix is removed and the plain picture result is left.
                    for (int i = 0; i < 7 && number == 0; ++i)
                        if (out.compare(2, 3, kDays[i]) == 0) number = i + 1;
                    if (number == 0) out.erase(0, 2);
                    else out[0] = static_cast<char>('0' + number);
                }
                value.SetTextKind();
                return;
            }
            case TMode::AgeOther:
                value.SetNull();
                return;
            case TMode::AgeDays: {
                // The difference is truncated toward zero, so now minus date = 7.25 gives 7, and a
                // date less than a day ahead gives 0.
                const double days = std::trunc(context_.Now() - date);
                value.SetText(std::to_string(static_cast<long long>(days)));
                return;
            }
            default:
                break;
        }
        int years = 0, months = 0, days = 0;
        std::string error;
        // GetPeriod's error text is raised here, and Calculate then puts the function's error text
        // before it.
        if (!GetPeriod(context_.Now(), date, years, months, days, &error)) throw EStratumError(error);
        // From 10 years and 3 months, AGEYEARS gives "10", AGEMONTHS gives "123" (10 × 12 + 3) and
        // AGEYM gives "10y 3m".
        if (mode_ == TMode::AgeYears) value.SetText(std::to_string(years));
        else if (mode_ == TMode::AgeMonths) value.SetText(std::to_string(years * 12 + months));
        else value.SetText(std::to_string(years) + "y " + std::to_string(months) + "m");
    }

private:
    enum class TMode { Picture, NumberedDay, AgeYears, AgeMonths, AgeDays, AgeYM, AgeOther };
    TMode mode_ = TMode::Picture;
    std::string format_;
    std::string picture_;
};

// "hh:nn..." as a time: characters 1-2 are the hours, 4-5 the minutes.
TDateTime TimeText(const std::string& text) {
    // Character 3 is never checked, so "09:45" and "09.45" both give 9 hours 45 minutes. Text
    // shorter than five characters, or with non-numeric parts, raises.
    const auto hours = text.size() >= 2 ? TryStrToInt(text.substr(0, 2)) : std::nullopt;
    const auto minutes = text.size() >= 5 ? TryStrToInt(text.substr(3, 2)) : std::nullopt;
    TDateTime time = 0;
    if (!hours || !minutes || !TryEncodeTime(*hours, *minutes, 0, 0, time))
        throw EStratumError("'" + text + "' is not a valid time");
    return time;
}

// SUBTRACTTIME gives the minutes between argument 3's time and the input's time, optionally on the
// date held in the field named by argument 4.
class TTimeStringSubtractFunc : public TQueryFunc {
public:
    TTimeStringSubtractFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        if (ArgCount() < 3) Fail("No date string format specified");
        earlier_ = Arg(3);
        dateField_ = Arg(4);
        SetOutput(TFieldType::Integer, 0, "Time");
        SetErrorText("Error performing time string maths");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& later = Input(ds);
        const TField& earlier = Field(earlierRef_, earlier_, ds);
        // The base class handles a null input. A null earlier field is handled here.
        if (earlier.IsNull()) {
            value.SetNull();
            return;
        }
        TDateTime first = TimeText(later.AsString());
        TDateTime second = TimeText(earlier.AsString());
        // A null date field makes the whole result null.
        if (!dateField_.empty()) {
            const TField& date = Field(dateRef_, dateField_, ds);
            if (date.IsNull()) {
                value.SetNull();
                return;
            }
            first += date.AsDateTime();
            second += date.AsDateTime();
        }
        // "10:30" minus "09:15" gives 75. When the input holds the earlier time, the result is
        // negative.
        value.SetInt(TotalMinutes(first - second));
    }

private:
    std::string earlier_, dateField_;
    TFieldRef earlierRef_, dateRef_;
};

// Whole months (span / 30.4375 days) or whole years (span / 365.25 days)
// between two dates, whichever is earlier.
int AgeBetween(TDateTime a, TDateTime b, bool months) {
    // floor drops the times of day, and fabs makes the order of the two dates irrelevant. A
    // 400-day span gives 13 months (400 / 30.4375 = 13.1) or 1 year.
    const double span = std::fabs(std::floor(a) - std::floor(b));
    return static_cast<int>(std::trunc(span / (months ? 30.4375 : 365.25)));
}

// STRDATETOMONTHSAGE and INTDATETOMONTHSAGE share this class: the input is integer-date text, and
// argument 3 is the base date.
class TAgeFromIntDateFunc : public TQueryFunc {
public:
    TAgeFromIntDateFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        if (ArgCount() < 4) Fail(" needs 4 parameters");
        const std::string base = LiteralArg(3);
        std::optional<TDateTime> date;
        // A numeric base is read as an integer date, and any other base is read as a date text for
        // the database type. When both fail, construction is refused.
        if (IsNumeric(base)) date = IntDateTextToValue(base);
        else if (const TDateTime d = TextToDateByType(base, c.DBType()); d != NullDate) date = d;
        if (!date) Fail(" needs an integer date as the base date parameter");
        base_ = *date;
        // This reads the raw fourth argument, untrimmed. Any upper-case "M" selects months, so "M"
        // gives months, while "Y" or a lower-case "m" gives years.
        months_ = Arguments()[3].find('M') != std::string::npos;
        SetOutput(TFieldType::SmallInt, 0, "Age");
        SetErrorText("Error performing agemonths from integer");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        // Input text that does not read as an integer date gives null rather than an error.
        const std::optional<TDateTime> date = IntDateTextToValue(Trim(in.AsString()));
        if (!date) value.SetNull();
        else value.SetInt(AgeBetween(*date, base_, months_));
    }

private:
    TDateTime base_ = 0;
    bool months_ = false;
};

// DATETOMONTHSAGE: the same age calculation as above, but the input field is read as a date.
class TAgeFromDateFunc : public TQueryFunc {
public:
    TAgeFromDateFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        if (ArgCount() < 4) Fail("AgeFromDate needs 4 parameters");
        // LiteralArg removes the quotes, so "'01/01/2000'" is read as a date.
        base_ = TextToDateByType(LiteralArg(3), c.DBType());
        if (base_ == NullDate)
            Fail("AgeFromDate. Second parameter :" + Arg(3) + " is invalid. Should be a valid date");
        months_ = Arguments()[3].find('M') != std::string::npos;
        SetOutput(TFieldType::SmallInt, 0, "Age");
        SetErrorText("Error performing age from date");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        value.SetInt(AgeBetween(in.AsDateTime(), base_, months_));
    }

private:
    TDateTime base_ = 0;
    bool months_ = false;
};

class TDateCalcFunc : public TQueryFunc {
public:
    TDateCalcFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        if (ArgCount() < 3) Fail("DateCalc needs 3 parameters");
        std::string offset;
        // Comparison signs and quotes are dropped, so "'+10M'" becomes "+10M" and ">-3D" becomes
        // "-3D".
        for (char ch : Arg(3))
            if (ch != '=' && ch != '>' && ch != '<' && ch != '\'') offset += ch;
        offset = Trim(offset);
        // Offsets are checked here, once, rather than found wanting on every row.
        auto refuse = [&](const std::string& message) {
            throw EStratumError(message + " in " + Text());
        };
        if (offset.size() < 3)
            refuse("DateCalc function requires at least three characters [Operator], [Number], [Units]\"" + offset +
                   "\"");
        // The first character is the operator; a digit there ("10M") is part of
        // the number rather than dropped.
        const size_t from = IsAsciiDigit(offset[0]) ? 0 : 1;
        // The number lies between the operator and the unit: "+10M" gives substr(1, 2) = "10", and
        // "10M" gives substr(0, 2) = "10". AllAsciiDigits refuses any sign inside the number.
        const auto number = TryStrToInt(offset.substr(from, offset.size() - 1 - from));
        if (!number || !AllAsciiDigits(offset.substr(from, offset.size() - 1 - from)))
            refuse("Invalid number in DateCalc function \"" + offset + "\"");
        // A "-" anywhere in the offset makes the amount negative, so "-3D" gives -3.
        amount_ = offset.find('-') != std::string::npos ? -*number : *number;
        // The unit is upper-cased, so "d", "m" and "y" are accepted too.
        unit_ = AsciiUpper(offset.back());
        if (unit_ != 'D' && unit_ != 'M' && unit_ != 'Y')
            refuse("DateCalc function requires the last character to be D,M or Y - \"" + offset + "\"");
        SetOutput(TFieldType::Date, 0, "CalcDate");
        SetErrorText("Error performing date calc");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        // DateOf drops the input's time of day before the offset is added. A NullDate result
        // becomes null.
        const TDateTime result = AddToDate(amount_, unit_, DateOf(in.AsDateTime()));
        if (result == NullDate) value.SetNull();
        else value.SetDateTime(result);
    }

private:
    int amount_ = 0;
    char unit_ = 'D';
};

class TIntDateToDateFunc : public TQueryFunc {
public:
    TIntDateToDateFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        SetOutput(TFieldType::Date, 0, "TrueDate");
        SetErrorText("Error performing Integer Date to integer");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        std::string text = Trim(in.AsString());
        // A year on its own becomes the first of January: "2020" becomes "20200101".
        if (text.size() == 4) text += "0101";
        if (text.size() == 8 && !IsNumeric(text))
            for (char& ch : text)
                if (!IsAsciiDigit(ch)) ch = '0';
        // Text of any length other than 8 gives null.
        const std::optional<TDateTime> date = text.size() == 8 ? IntDateTextToValue(text) : std::nullopt;
        if (date) value.SetDateTime(*date);
        else value.SetNull();
    }
};

}  // namespace

std::span<const TQueryFuncEntry> DateQueryFuncs() {
    // The names are upper case, without the "$". STRDATETOMONTHSAGE and INTDATETOMONTHSAGE make
    // the same class.
    static const TQueryFuncEntry entries[] = {
        {"FORMATDATE", MakeQueryFunc<TDateFormatFunc>},
        {"SUBTRACTTIME", MakeQueryFunc<TTimeStringSubtractFunc>},
        {"STRDATETOMONTHSAGE", MakeQueryFunc<TAgeFromIntDateFunc>},
        {"INTDATETOMONTHSAGE", MakeQueryFunc<TAgeFromIntDateFunc>},
        {"CALCDATE", MakeQueryFunc<TDateCalcFunc>},
        {"DATETOMONTHSAGE", MakeQueryFunc<TAgeFromDateFunc>},
        {"INTDATETODATE", MakeQueryFunc<TIntDateToDateFunc>},
    };
    return entries;
}

}  // namespace stratum
