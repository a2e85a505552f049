// TQueryFunc: one "$"-function of a statement's SELECT list, such as
// $FORMATDATE(DOB, DOBTEXT, dd/mm/yyyy), computed by the runner for each row as a
// calculated field. The base parses the call and resolves fields; each function
// of the table (QueryFuncClasses.h) checks its own arguments when it is made and
// computes its value for a row.
//
// A call is "$NAME(input, output, further arguments ...)": the name is the text
// before the first "(", the arguments the text after the last "(" up to the next
// ")" split at ",". Argument 1 is the input field, argument 2 the output field
// ("OutField" when missing, which each function replaces by its default name).
//
// Fields are looked up once per field set of a data set, not once per row: the
// data set's FieldsVersion tells when a kept field is stale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DataSet.h"
#include "dataaccess/QueryFunctions.h"

namespace stratum {

// What a function is made with: the list's key set and database type, the
// session's services and the list's own identifier cipher (made on first use).
class TQueryFuncContext {
public:
    TQueryFuncContext(std::string keySetName, int dbType, int keySetID, TQueryFuncServices services)
        : keySetName_(std::move(keySetName)), dbType_(dbType), keySetID_(keySetID), services_(std::move(services)) {}

    const std::string& KeySetName() const { return keySetName_; }
    int DBType() const { return dbType_; }
    int KeySetID() const { return keySetID_; }
    const TQueryFuncServices& Services() const { return services_; }
    TDateTime Now() const;
    // The identifier cipher keyed by this list's key-set name, made on the first
    // call; raises when the session has none.
    const IIdCipher& IdCipher(const std::string& functionName);

private:
    std::string keySetName_;
    int dbType_;
    int keySetID_;
    TQueryFuncServices services_;
    std::unique_ptr<IIdCipher> cipher_;
};

class TQueryFunc {
public:
    // inputOutput: arguments 1 and 2 are the input and output fields (every
    // function but RANDOMINT); a call without arguments is then refused.
    TQueryFunc(TQueryFuncContext& context, const std::string& text, bool inputOutput = true);
    virtual ~TQueryFunc();
    TQueryFunc(const TQueryFunc&) = delete;
    TQueryFunc& operator=(const TQueryFunc&) = delete;

    // The row's value of the output field into value, which holds the field's
    // current value on entry. A failure is raised with the function's error text,
    // then "\r\n" and the cause.
    void Calculate(TDataSet& dataSet, TDbValue& value);
    // The 64-bit path (BASE64IDTODMD); 0 for every other function.
    std::int64_t CalculateInt64(TDataSet& dataSet);

    // The column the preprocessing puts in the SELECT list in place of the call:
    // a constant of the output type, a blank and the output field name.
    std::string PlaceholderText() const;
    // The definition of the calculated field: output field name, type and width.
    TFieldDef OutputDef() const;

    // The data set's field of that name (ignoring case), else
    // "Cannot find field : " + name.
    static TField& FieldByNameLoose(const std::string& name, TDataSet& dataSet);

    const std::string& Text() const { return text_; }
    const std::string& Name() const { return name_; }  // as written, with the "$"
    int Kind() const { return kind_; }
    const std::string& InputField() const { return inputField_; }
    const std::string& OutputField() const { return outputField_; }
    TFieldType OutputType() const { return outputType_; }
    int OutputWidth() const { return outputWidth_; }
    const std::vector<std::string>& Arguments() const { return arguments_; }

protected:
    // Whether a null input gives a null output without Evaluate being asked
    // (the rule of every function but those that say otherwise).
    virtual bool NullInputGivesNull() const { return true; }
    // Computes the row's value for a non-null input; the base gives null.
    virtual void Evaluate(TDataSet& dataSet, TDbValue& value);
    virtual std::int64_t EvaluateInt64(TDataSet& dataSet);

    // Argument n (from 1), trimmed; empty when there is none.
    std::string Arg(size_t n) const;
    size_t ArgCount() const { return arguments_.size(); }
    // Argument n as a literal: trimmed, every single quote removed.
    std::string LiteralArg(size_t n) const;
    // "Function " + name + what.
    [[noreturn]] void Fail(const std::string& what) const;
    void SetOutput(TFieldType type, int width, const std::string& defaultName);
    void SetErrorText(std::string text) { errorText_ = std::move(text); }
    void SetOutputField(std::string name) { outputField_ = std::move(name); }

    // A field kept for the data set's current field set.
    struct TFieldRef {
        std::uint64_t version = 0;
        TField* field = nullptr;
    };
    TField& Field(TFieldRef& ref, const std::string& name, TDataSet& dataSet) const;
    // nullptr when the data set has no such field.
    TField* FindField(TFieldRef& ref, const std::string& name, TDataSet& dataSet) const;
    TField& Input(TDataSet& dataSet) { return Field(input_, inputField_, dataSet); }

    TQueryFuncContext& context_;

private:
    std::string keySetName_;
    int keySetID_ = 0;
    int outputWidth_ = 0;
    TFieldType outputType_ = TFieldType::Unknown;
    std::string text_;
    std::string name_;
    int kind_ = 2;
    std::string inputField_;
    int dbType_ = 0;
    std::string outputField_ = "OutField";
    std::vector<std::string> arguments_;
    std::string errorText_;
    TFieldRef input_;
};

// The function the text names (its name, upper-cased, right after the first
// character), made and checked; nullptr when no function of the table matches.
// Construction failures are raised with the texts of the table.
std::unique_ptr<TQueryFunc> CreateQueryFunc(TQueryFuncContext& context, const std::string& text);

}  // namespace stratum
