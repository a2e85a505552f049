// The text and number functions of the query function table: ADDSTRINGS,
// GETSUBFIELD, GETSUBSTRING, GETEXPONENT, STRINGREPLACE, RANDOMINT,
// USERFUNCTIONFROMID, BASE64IDTOINT and BASE64IDTODMD.
#include <chrono>
#include <cmath>
#include <random>

#include "dataaccess/QueryFunc.h"
#include "dataaccess/QueryFuncClasses.h"
#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

// A numeric argument (IsNumeric) that is a whole number.
std::optional<int> WholeNumber(const std::string& text) {
    // Both checks must pass. Text that IsNumeric rejects gives nullopt before any parse is tried.
    if (!IsNumeric(text)) return std::nullopt;
    return TryStrToInt(text);
}

// Sets the text, cut to a width the query asked for.
void SetTextOfWidth(TDbValue& value, std::string_view text, int width) {
    // A width of 0 or below means no cut. For example, "ABCDEF" with width 4 is stored as "ABCD".
    if (width > 0 && text.size() > static_cast<size_t>(width)) text = text.substr(0, static_cast<size_t>(width));
    value.SetText(text);
}

// The text of a field's value; a text value without a copy.
const std::string& TextOf(const TField& field, std::string& scratch) {
    const TDbValue& v = field.Value();
    // A Text value is returned as a reference into the field itself. Any other kind is converted
    // into the caller's scratch, so the result is valid only while that scratch string lives.
    if (v.Kind() == TDbValueKind::Text) return v.Bytes();
    scratch = field.AsString();
    return scratch;
}

// "Y", "yes" and "y" all count; an empty text does not.
bool StartsWithY(const std::string& text) { return !text.empty() && AsciiUpper(text[0]) == 'Y'; }

class TAddStringsFunc : public TQueryFunc {
public:
    TAddStringsFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        // Argument 3 picks the case mode by its first letter, and argument 4 is the output width.
        // The text parts start at argument 5.
        if (ArgCount() < 3 || Arg(4).empty()) Fail(" No format type string format specified");
        const auto width = WholeNumber(Arg(4));
        // The width must be a positive whole number. "20" gives a String output of width 20, while
        // "0" or "abc" fail.
        if (!width || *width <= 0) Fail(" requires a numeric fourth parameter");
        const std::string mode = Arg(3);
        case_ = mode.empty() ? ' ' : AsciiUpper(mode[0]);
        for (size_t i = 5; i <= ArgCount(); ++i) {
            const std::string part = Arg(i);
            // Empty arguments add no part.
            if (part.empty()) continue;
            TPart p;
            // A quoted part loses its first and last characters, so "'-'" becomes "-", and a lone
            // quote gives an empty literal. Any other part is a field name that is resolved per
            // row through p.ref.
            if (part[0] == '\'') {
                p.literal = true;
                p.text = part.size() >= 2 ? part.substr(1, part.size() - 2) : std::string();
            } else {
                p.text = part;
            }
            parts_.push_back(std::move(p));
        }
        SetOutput(TFieldType::String, *width, "AddString");
        SetErrorText("Error adding strings");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        // The input's own text is used untrimmed, while field parts are trimmed and a null field
        // adds nothing. For example, input "AB" with parts 'x' and a field holding " 7 " gives
        // "ABx7".
        std::string out = in.AsString();
        for (TPart& p : parts_) {
            if (p.literal) {
                out += p.text;
            } else {
                const TField& f = Field(p.ref, p.text, ds);
                if (!f.IsNull()) out += Trim(f.AsString());
            }
        }
        // Case modes U, L and M work by first letter; any other mode leaves the text as built. The
        // width cut comes after the case change.
        if (case_ == 'U') out = AnsiUpperCase(out);
        else if (case_ == 'L') out = AnsiLowerCase(out);
        else if (case_ == 'M') out = MixCase(out);
        SetTextOfWidth(value, out, OutputWidth());
    }

private:
    struct TPart {
        bool literal = false;
        std::string text;  // the literal, or the field name
        TFieldRef ref;
    };
    std::vector<TPart> parts_;
    char case_ = ' ';
};

class TRandomIntFunc : public TQueryFunc {
public:
    TRandomIntFunc(TQueryFuncContext& c, const std::string& text)
        : TQueryFunc(c, text, false),
          // Seeded from the clock and the system's generator, so that two
          // functions made in the same instant still differ.
          generator_(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (static_cast<std::uint64_t>(std::random_device{}()) << 32)) {
        SetErrorText("Error Creating Random Integer Function");
        // Argument 1, when given and not empty, names the output field. Argument 2 is the optional
        // exclusive upper bound.
        if (ArgCount() >= 1 && !Arg(1).empty()) SetOutputField(Arg(1));
        if (ArgCount() >= 2) {
            const auto bound = TryStrToInt64(Arg(2));
            if (!bound || !IsNumeric(Arg(2)))
                throw EStratumError("Error Creating Random Integer Function\r\n'" + Arg(2) +
                                    "' is not a valid integer value");
            if (*bound <= 0)
                throw EStratumError("Error Creating Random Integer Function\r\nThe upper bound must be above 0");
            bound_ = *bound;
        }
        // bound_ is already final here, so the distribution covers 0 to bound_ - 1. With no
        // argument 2 the default gives 0 to 99999999, and a bound of 10 gives 0 to 9.
        distribution_ = std::uniform_int_distribution<std::int64_t>(0, bound_ - 1);
        SetOutput(TFieldType::Integer, 0, "RANDOMINT");
    }

protected:
    // No input field: every row gets its number.
    bool NullInputGivesNull() const override { return false; }
    // The generator advances on every call, so each row gets a new number.
    void Evaluate(TDataSet&, TDbValue& value) override { value.SetInt(distribution_(generator_)); }

private:
    std::int64_t bound_ = 100000000;
    std::mt19937_64 generator_;
    std::uniform_int_distribution<std::int64_t> distribution_;
};

class TUserfuncFromID : public TQueryFunc {
public:
    TUserfuncFromID(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        // The user service is checked here, when the function is made, so Evaluate calls it
        // without testing it again.
        if (ArgCount() != 1) Fail(" only expects one argument");
        if (!c.Services().userFunction) Fail(" needs the suite's users, which this session does not have");
        SetOutput(TFieldType::String, 255, "UserFunction");
        SetErrorText("Error performing User function from ID");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        // The input is read as an integer user id, and the service's text becomes the value.
        value.SetText(context_.Services().userFunction(in.AsInteger()));
    }
};

class TBASE64IDToIntFunc : public TQueryFunc {
public:
    TBASE64IDToIntFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        SetOutput(TFieldType::Integer, 0, "IDINT");
        SetErrorText("Error performing VAMP entity to integer");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        std::string scratch;
        // The input's text, read without a copy when it is already text, is decoded by
        // Base64ToInteger.
        value.SetInt(Base64ToInteger(TextOf(in, scratch)));
    }
};

// The 64-bit path: the value of an eleven-character ID, written as its decimal text.
class TBASE64IDToDMDFunc : public TQueryFunc {
public:
    TBASE64IDToDMDFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        SetOutput(TFieldType::String, 60, "IDINT64");
        SetErrorText("Error performing VAMP entity to int64");
    }

protected:
    // A null input gives 0 without decoding. Evaluate writes the result as decimal text, so that
    // case yields "0".
    std::int64_t EvaluateInt64(TDataSet& ds) override {
        const TField& in = Input(ds);
        std::string scratch;
        return in.IsNull() ? 0 : Base64ToInt64(TextOf(in, scratch));
    }
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        value.SetText(std::to_string(EvaluateInt64(ds)));
    }
};

class TGetSubFieldFunc : public TQueryFunc {
public:
    TGetSubFieldFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        // The arguments are: 3, the piece index counted from 1; 4, the separator as a literal; 5,
        // the output type; 6, the width (used only for STRING); and 7, an optional Y that clears
        // the input after use.
        if (ArgCount() < 6) Fail(" requires six parameters");
        const auto index = WholeNumber(Arg(3));
        if (!index) Fail(" requires a numeric third parameter");
        index_ = *index;
        separator_ = LiteralArg(4);
        const std::string type = AnsiUpperCase(Arg(5));
        if (type == "STRING") {
            const auto width = WholeNumber(Arg(6));
            if (!width) Fail(" requires a numeric fourth parameter");
            SetOutput(TFieldType::String, *width, "");
        } else if (type == "INTEGER") {
            SetOutput(TFieldType::Integer, 0, "");
        } else if (type == "FLOAT") {
            SetOutput(TFieldType::Float, 0, "");
        } else if (type == "DATETIME") {
            SetOutput(TFieldType::DateTime, 0, "");
        } else if (type == "DATE") {
            SetOutput(TFieldType::Date, 0, "");
        } else {
            Fail(". third parameter should be STRING, INTEGER, FLOAT, DATETIME or DATE ");
        }
        clearInput_ = StartsWithY(Arg(7));
        SetErrorText("Error performing Get Sub Field Function");
    }

protected:
    // A null input leaves whatever an earlier function gave the field.
    bool NullInputGivesNull() const override { return false; }
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        // An earlier function of the statement already gave this field its value.
        if (!value.IsNull()) return;
        TField& in = Input(ds);
        // A null input also leaves the value as it was, which NullInputGivesNull returning false
        // allows.
        if (in.IsNull()) return;
        std::string scratch;
        const std::string& text = TextOf(in, scratch);
        std::string_view piece;
        // An index that finds no piece makes the value null.
        if (!Piece(text, piece)) {
            value.SetNull();
        } else {
            switch (OutputType()) {
                case TFieldType::String:
                    SetTextOfWidth(value, piece, OutputWidth());
                    break;
                case TFieldType::Integer: {
                    // Decimal only: "x1" is no number here, whatever a hexadecimal reader makes of it.
                    const std::string digits = Trim(piece);
                    // One leading sign is set aside before the digit check, and the whole trimmed
                    // text is then parsed with its sign. For example, " -42 " gives -42, while
                    // "4a" and a lone "+" give null.
                    const std::string_view unsigned_ =
                        !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? std::string_view(digits).substr(1)
                                                                                  : std::string_view(digits);
                    const auto n = AllAsciiDigits(unsigned_) && !unsigned_.empty() ? TryStrToInt64(digits)
                                                                                   : std::nullopt;
                    if (n) value.SetInt(*n);
                    else value.SetNull();
                    break;
                }
                case TFieldType::Float: {
                    // A piece that is not a float throws. Integer and DateTime pieces that fail to
                    // parse give null instead.
                    const auto f = TryStrToFloat(piece);
                    if (!f) throw EStratumError("'" + std::string(piece) + "' is not a valid floating point value");
                    value.SetFloat(*f);
                    break;
                }
                case TFieldType::DateTime:
                    // A piece that cannot be read as a date-time gives null.
                    try {
                        value.SetDateTime(TDbValue::Text(Trim(piece)).AsDateTime());
                    } catch (const EStratumError&) {
                        value.SetNull();
                    }
                    break;
                default:
                    // Date keeps only the date part. Parse errors here are not caught and
                    // propagate to the caller.
                    value.SetDateTime(DateOf(TDbValue::Text(Trim(piece)).AsDateTime()));
                    break;
            }
        }
        // The input field of the row is cleared only after its text has been used.
        if (clearInput_) in.ClearInCalc();
    }

private:
    // Piece index_ (from 1) of the text split at the one-character separator;
    // a trailing empty piece does not count, and a longer separator never matches.
    bool Piece(const std::string& text, std::string_view& piece) const {
        // An index below 1 never matches.
        if (index_ < 1) return false;
        const std::string_view all(text);
        // With a separator that is not exactly one character, only index 1 matches, and it takes
        // the whole text. For example, text "a::b" with separator "::" gives "a::b" at index 1 and
        // nothing at index 2.
        if (separator_.size() != 1) {
            if (index_ != 1 || all.empty()) return false;
            piece = all;
            return true;
        }
        size_t start = 0;
        // For "a,b," with separator ",", index 2 gives "b" and index 3 finds start 4 equal to the
        // size, so it gives no piece. For "a,,b", index 2 gives the empty middle piece, which does
        // count.
        for (int i = 1;; ++i) {
            const size_t end = all.find(separator_[0], start);
            if (i == index_) {
                if (end == std::string_view::npos) {
                    if (start >= all.size()) return false;  // the trailing empty piece
                    piece = all.substr(start);
                } else {
                    piece = all.substr(start, end - start);
                }
                return true;
            }
            if (end == std::string_view::npos) return false;
            start = end + 1;
        }
    }

    int index_ = 1;
    std::string separator_;
    bool clearInput_ = false;
};

class TGetSubStringFunc : public TQueryFunc {
public:
    TGetSubStringFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        // The arguments are: 3, the start counted from 1; 4, the length; 5, an optional literal
        // suffix; and 6, an optional Y that clears the input.
        if (ArgCount() < 4) Fail(" requires four parameters");
        const auto start = WholeNumber(Arg(3));
        if (!start) Fail(" requires a numeric third parameter");
        const auto length = WholeNumber(Arg(4));
        if (!length) Fail(" requires a numeric fourth parameter");
        // A start below 1 becomes 1 and a negative length becomes 0. For example, start -3 reads
        // from the first character.
        start_ = std::max(*start, 1);
        length_ = std::max(*length, 0);
        suffix_ = LiteralArg(5);
        clearInput_ = StartsWithY(Arg(6));
        // The output width is room for the full length plus the suffix. Length 5 with suffix "..."
        // gives width 8.
        SetOutput(TFieldType::String, length_ + static_cast<int>(suffix_.size()), "");
        SetErrorText("Error performing GetSubString Function");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        TField& in = Input(ds);
        std::string scratch;
        const std::string& text = TextOf(in, scratch);
        // Text shorter than the start gives null. With "abc", start 4 gives null, while start 3
        // with length 5 gives "c", because assign takes only what remains.
        if (text.size() < static_cast<size_t>(start_)) {
            value.SetNull();
        } else {
            // The piece is written straight into the value's buffer, and the value is then marked
            // as text.
            std::string& out = value.Buffer();
            out.assign(text, static_cast<size_t>(start_ - 1), static_cast<size_t>(length_));
            out += suffix_;
            value.SetTextKind();
        }
        if (clearInput_) in.ClearInCalc();
    }

private:
    int start_ = 1, length_ = 0;
    std::string suffix_;
    bool clearInput_ = false;
};

class TGetExponentFunc : public TQueryFunc {
public:
    TGetExponentFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        if (ArgCount() < 3) Fail(" requires three parameters");
        // The exponent may be fractional but must pass IsNumeric first.
        const auto exponent = IsNumeric(Arg(3)) ? TryStrToFloat(Arg(3)) : std::nullopt;
        if (!exponent) Fail(" requires a numeric third parameter");
        exponent_ = *exponent;
        SetOutput(TFieldType::Float, 0, "");
        SetErrorText("Error performing GetExponent Function");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        // Input 9 with exponent 0.5 gives 3. Input -8 with exponent 0.5 gives NaN, and 0 with
        // exponent -1 gives infinity; both become null below.
        const double result = std::pow(in.AsFloat(), exponent_);
        // No number (a root of a negative value) is no value.
        if (std::isfinite(result)) value.SetFloat(result);
        else value.SetNull();
    }

private:
    double exponent_ = 1;
};

class TStringReplaceFunc : public TQueryFunc {
public:
    TStringReplaceFunc(TQueryFuncContext& c, const std::string& text) : TQueryFunc(c, text) {
        // Find and replace are literal arguments. An empty find copies the input text unchanged.
        if (ArgCount() < 3) Fail(" No find string specified");
        if (ArgCount() < 4) Fail("No replace string specified");
        find_ = LiteralArg(3);
        replace_ = LiteralArg(4);
        SetOutput(TFieldType::String, 254, "ReplaceString");
        SetErrorText("Error replacing strings");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        std::string scratch;
        if (find_.empty()) value.SetText(TextOf(in, scratch));
        else value.SetText(ReplaceAll(TextOf(in, scratch), find_, replace_));
    }

private:
    std::string find_, replace_;
};

}  // namespace

std::span<const TQueryFuncEntry> TextQueryFuncs() {
    // The table is built once, and the returned span points into this static array, so the span
    // stays valid after the call returns.
    static const TQueryFuncEntry entries[] = {
        {"BASE64IDTOINT", MakeQueryFunc<TBASE64IDToIntFunc>},
        {"BASE64IDTODMD", MakeQueryFunc<TBASE64IDToDMDFunc>},
        {"ADDSTRINGS", MakeQueryFunc<TAddStringsFunc>},
        {"RANDOMINT", MakeQueryFunc<TRandomIntFunc>},
        {"USERFUNCTIONFROMID", MakeQueryFunc<TUserfuncFromID>},
        {"GETSUBFIELD", MakeQueryFunc<TGetSubFieldFunc>},
        {"GETSUBSTRING", MakeQueryFunc<TGetSubStringFunc>},
        {"GETEXPONENT", MakeQueryFunc<TGetExponentFunc>},
        {"STRINGREPLACE", MakeQueryFunc<TStringReplaceFunc>},
    };
    return entries;
}

}  // namespace stratum
