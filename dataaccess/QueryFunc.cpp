/*
 * Parses a "$"-call into a name and arguments, finds a data set's fields through a cache kept per
 * field set, and wraps each function's evaluation so that a failure carries the function's error
 * text. TQueryFuncContext supplies the clock and an identifier cipher, made lazily and shared by
 * every function built on that context. CreateQueryFunc matches the upper-cased text against the
 * three tables and hands the original text to the matching entry's maker. The derived constructor
 * then calls SetOutput and SetErrorText, and PlaceholderText, OutputDef and Calculate read what
 * those calls stored.
 */
#include "dataaccess/QueryFunc.h"

#include "dataaccess/QueryFuncClasses.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

// A session that supplies its own clock replaces the library's Now() for every function that asks
// this context.
TDateTime TQueryFuncContext::Now() const { return services_.now ? services_.now() : stratum::Now(); }

const IIdCipher& TQueryFuncContext::IdCipher(const std::string& functionName) {
    // The cipher is made once and kept, so later calls return the same object, even for other
    // functions. A maker that returns null leaves cipher_ empty, so the next call tries again.
    if (!cipher_) {
        if (!services_.newIdCipher)
            throw EStratumError("Function " + functionName + " needs the identifier cipher, which this session does not have");
        cipher_ = services_.newIdCipher(keySetName_);
        if (!cipher_) throw EStratumError("Function " + functionName + " could not make the identifier cipher");
    }
    return *cipher_;
}

TQueryFunc::TQueryFunc(TQueryFuncContext& context, const std::string& text, bool inputOutput)
    : context_(context),
      keySetName_(context.KeySetName()),
      keySetID_(context.KeySetID()),
      text_(text),
      dbType_(context.DBType()) {
    // Example: "$FORMATDATE(DOB, DOBTEXT, dd/mm/yyyy)" gives name "$FORMATDATE" and the argument
    // text "DOB, DOBTEXT, dd/mm/yyyy". The split pieces keep their blanks until Arg trims them.
    const size_t open = text.find('(');
    name_ = open == std::string::npos ? text : text.substr(0, open);
    // Nested brackets are not supported: the arguments are those of the last "(".
    const size_t last = text.rfind('(');
    if (last != std::string::npos) {
        const size_t close = text.find(')', last + 1);
        const std::string args =
            text.substr(last + 1, close == std::string::npos ? std::string::npos : close - last - 1);
        SplitByChar(args, ",", arguments_);
    }
    if (!inputOutput) return;
    // Only an empty argument list is refused. With one argument the output stays "OutField" until
    // SetOutput puts in the default name.
    if (arguments_.empty()) Fail(" parameter count less than two");
    inputField_ = Arg(1);
    if (arguments_.size() >= 2) outputField_ = Arg(2);
}

TQueryFunc::~TQueryFunc() = default;

std::string TQueryFunc::Arg(size_t n) const {
    // Arguments count from 1, so Arg(0) and any n past the end give an empty string rather than
    // failing.
    if (n == 0 || n > arguments_.size()) return {};
    return Trim(arguments_[n - 1]);
}

std::string TQueryFunc::LiteralArg(size_t n) const { return ReplaceAll(Arg(n), "'", ""); }

void TQueryFunc::Fail(const std::string& what) const { throw EStratumError("Function " + name_ + what); }

void TQueryFunc::SetOutput(TFieldType type, int width, const std::string& defaultName) {
    outputType_ = type;
    outputWidth_ = width;
    kind_ = 2;
    // Only the placeholder name is replaced, so an output field named in the call keeps its name.
    // An empty default keeps "OutField".
    if (outputField_ == "OutField" && !defaultName.empty()) outputField_ = defaultName;
}

void TQueryFunc::Calculate(TDataSet& dataSet, TDbValue& value) {
    try {
        // The null test runs before Evaluate, so a derived Evaluate sees a non-null input unless
        // it overrides NullInputGivesNull. A missing input field raises here and is wrapped below.
        if (NullInputGivesNull() && Input(dataSet).IsNull()) {
            value.SetNull();
            return;
        }
        Evaluate(dataSet, value);
    } catch (const std::exception& e) {
        throw EStratumError(errorText_ + "\r\n" + e.what());
    }
}

std::int64_t TQueryFunc::CalculateInt64(TDataSet& dataSet) {
    try {
        return EvaluateInt64(dataSet);
    } catch (const std::exception& e) {
        throw EStratumError(errorText_ + "\r\n" + e.what());
    }
}

void TQueryFunc::Evaluate(TDataSet&, TDbValue& value) { value.SetNull(); }

std::int64_t TQueryFunc::EvaluateInt64(TDataSet&) { return 0; }

std::string TQueryFunc::PlaceholderText() const {
    std::string constant;
    switch (outputType_) {
        case TFieldType::String:
            // The quoted run of D's is as long as the output width: width 30 gives thirty D's, and
            // width 0 still gives one.
            constant = "'" + std::string(static_cast<size_t>(std::max(outputWidth_, 1)), 'D') + "'";
            break;
        case TFieldType::SmallInt:
        case TFieldType::Integer:
            constant = "0";
            break;
        case TFieldType::Float:
            constant = "0.0";
            break;
        case TFieldType::Date:
            constant = "'01/01/1900'";
            break;
        case TFieldType::DateTime:
            // Any column of the output field's name will do; the field itself is
            // a date-time whatever the database makes of the constant.
            constant = "'01/01/1900 00:00:00'";
            break;
        // Any other type leaves the constant empty, so the text is a blank followed by the output
        // field name.
        default:
            break;
    }
    return constant + " " + outputField_;
}

TFieldDef TQueryFunc::OutputDef() const {
    TFieldDef def;
    def.name = outputField_;
    def.type = outputType_;
    // Only text fields carry a size. For every other type it is 0.
    def.size = outputType_ == TFieldType::String ? outputWidth_ : 0;
    return def;
}

TField& TQueryFunc::FieldByNameLoose(const std::string& name, TDataSet& dataSet) {
    if (TField* f = dataSet.FindField(name)) return *f;
    throw EStratumError("Cannot find field : " + name);
}

TField* TQueryFunc::FindField(TFieldRef& ref, const std::string& name, TDataSet& dataSet) const {
    // The lookup is redone only when the data set's field set has changed. A field that was not
    // found is kept as nullptr until then.
    if (ref.version != dataSet.FieldsVersion()) {
        ref.field = dataSet.FindField(name);
        ref.version = dataSet.FieldsVersion();
    }
    return ref.field;
}

TField& TQueryFunc::Field(TFieldRef& ref, const std::string& name, TDataSet& dataSet) const {
    if (TField* f = FindField(ref, name, dataSet)) return *f;
    throw EStratumError("Cannot find field : " + name);
}

std::unique_ptr<TQueryFunc> CreateQueryFunc(TQueryFuncContext& context, const std::string& text) {
    // The text is upper-cased once, and the entry's maker gets the original text. Example:
    // "$formatdate(...)" becomes "$FORMATDATE(...)", and the comparison from index 1 matches
    // "FORMATDATE".
    const std::string upper = AnsiUpperCase(text);
    // No name of the table begins another, so the order of the lists does not matter.
    for (const auto& list : {DateQueryFuncs(), TextQueryFuncs(), IdQueryFuncs()}) {
        for (const TQueryFuncEntry& entry : list) {
            const std::string_view name(entry.name);
            // The first character (normally "$") is not examined.
            if (upper.size() > name.size() && upper.compare(1, name.size(), name) == 0)
                return entry.make(context, text);
        }
    }
    // This is reached when no table name follows the first character.
    return nullptr;
}

}  // namespace stratum
