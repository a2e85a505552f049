/*
 * Loads the data service shared library at run time, resolves its C entry points from one X-macro
 * list, and wraps each entry point in a member that throws EStratumError when the call fails.
 * LoadAndConnect must come first: it tries the configured path and then the default folder's file,
 * checks who can write them, resolves the symbols once, checks the interface version and connects.
 * Every other wrapper goes through Require, which refuses to call until the connection is made.
 * Texts the library hands back are released through its own QVNSReleaaseText by TOutText and
 * TakeText. Result sets arrive through C callbacks into TTableSink, which keeps a failure instead
 * of throwing through the library, and become a TDataServiceTable or, through FillDataSet, a
 * TDataSet.
 */
#include "dataaccess/DataServiceLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "dataaccess/DateCodec.h"
#include "functions/StratumError.h"

namespace stratum {

namespace {

// Message prefixes: LoadAndConnect starts its load failures with kNotLoaded, missing symbols with
// kNoConnect and connect failures with kLoadError; Require throws kUninitialised and GetDataset
// throws kServiceNotLoaded.
constexpr const char* kNotLoaded = "QVNServiceIF.dll library can not be loaded or not found. ";
constexpr const char* kNoConnect = "QVNServiceIF.dll QVNIF function not found. ";
constexpr const char* kLoadError = "Error loading QVN Data Service\r\n";
constexpr const char* kUninitialised = "Remote function uninitialised: ;";
constexpr const char* kServiceNotLoaded = "QVN Data Service not loaded";

// Whether a user other than this one (or root) could change the file or put
// another file in its place; why in *reason.
bool WritableByOthers(const std::string& path, std::string& reason) {
    // The owner test is against the effective user id, so a library owned by the real user but run
    // under another effective id is refused.
    const uid_t me = geteuid();
    auto check = [&](const std::string& p, bool folder) {
        struct stat st {};
        // Returning false here lets dlopen fail on the missing file and give its own reason,
        // instead of a permission reason that would not be true.
        if (stat(p.c_str(), &st) != 0) return false;  // a missing file fails the load itself
        // Only this user or root may own the file and its folder; either owner can replace it
        // anyway.
        if (st.st_uid != me && st.st_uid != 0) {
            reason = p + " belongs to another user";
            return true;
        }
        // A shared folder with the sticky bit (/tmp) keeps others from replacing
        // files they do not own.
        const bool sticky = folder && (st.st_mode & S_ISVTX);
        // Group or world write permission refuses the path. For example, a file with mode 0775 is
        // refused because of S_IWGRP, but a root-owned folder with mode 1777 passes because its
        // sticky bit is set.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky) {
            reason = p + " can be written by other users";
            return true;
        }
        return false;
    };
    std::error_code ec;
    // weakly_canonical resolves symlinks, so the checks apply to the file that will actually be
    // opened. If resolution fails, the path is checked as given.
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
    const std::string real = ec ? path : file.string();
    // The folder is checked as well as the file, because a writable folder lets another user
    // replace the file even when the file itself is protected.
    return check(real, false) || check(std::filesystem::path(real).parent_path().string(), true);
}

// Any type code not listed, including an unknown one, maps to String, so a new column type still
// arrives as text instead of failing.
TFieldType FieldTypeOf(int32_t type) {
    switch (type) {
        case QVNS_TYPE_INTEGER: return TFieldType::Integer;
        case QVNS_TYPE_LARGEINT: return TFieldType::LargeInt;
        case QVNS_TYPE_FLOAT: return TFieldType::Float;
        case QVNS_TYPE_BOOLEAN: return TFieldType::Boolean;
        case QVNS_TYPE_DATE: return TFieldType::Date;
        case QVNS_TYPE_DATETIME: return TFieldType::DateTime;
        case QVNS_TYPE_TIME: return TFieldType::Time;
        case QVNS_TYPE_BLOB: return TFieldType::Blob;
        default: return TFieldType::String;
    }
}

// One value in the interface's text form as the field type's value.
TDbValue ValueOf(TFieldType type, std::string_view text) {
    switch (type) {
        case TFieldType::Integer:
        case TFieldType::LargeInt: {
            std::int64_t v = 0;
            // from_chars must consume the whole text. For example, "42" gives 42, while "42x" or
            // "" falls through to the type error below.
            const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return TDbValue::Int(v);
            break;
        }
        case TFieldType::Float: {
            const std::string s(text);
            char* end = nullptr;
            // strtod also has to reach the end of the text, and an empty text is rejected
            // explicitly, because strtod would otherwise return 0 for it.
            const double v = std::strtod(s.c_str(), &end);
            if (!s.empty() && end == s.c_str() + s.size()) return TDbValue::Float(v);
            break;
        }
        case TFieldType::Boolean:
            // Only the exact texts "1" and "0" are accepted; "true" or "" fall through to the
            // error.
            if (text == "1" || text == "0") return TDbValue::Bool(text == "1");
            break;
        case TFieldType::Date:
        case TFieldType::DateTime:
        case TFieldType::Time:
            if (auto d = dbdate::ParseText(text)) return TDbValue::DateTime(*d);
            break;
        // Blob bytes are kept as given, so a Blob field can never fail conversion. The default
        // case likewise keeps any text as Text.
        case TFieldType::Blob: return TDbValue::Blob(text);
        default: return TDbValue::Text(text);
    }
    // Reached only after a typed conversion above has failed; the message names both the text and
    // the field type.
    throw EStratumError("The data service gave \"" + std::string(text) + "\" for a field of type " +
                        FieldTypeName(type));
}

// Receives a result set from the library. A failure inside a callback must not
// cross the library's C frames: it is kept and reported once the call returns.
struct TTableSink {
    // The result is built up here: columns first, then one row at a time.
    TDataServiceTable table;
    // The row being filled between BeginRow and EndRow; it is sized to the column count.
    std::vector<TDbValue> row;
    // Non-empty once a callback has refused data; RunWithSink prefers this text over the library's
    // own error.
    std::string failure;

    // Each callback returns 0 to go on and 1 after recording a failure. An exception is never
    // allowed to leave a callback.
    static int Column(void* c, int32_t index, const char* name, size_t length, int32_t type, int32_t size) {
        auto* self = static_cast<TTableSink*>(c);
        try {
            // Columns must arrive as 0, 1, 2 and so on. After two columns, for example, the next
            // index must be 2, so a skipped or repeated index is refused.
            if (index != static_cast<int32_t>(self->table.columns.size()))
                throw EStratumError("The data service gave its columns out of order");
            TDbColumn col;
            // A null name becomes an empty column name, and length is ignored in that case.
            col.name.assign(name ? name : "", name ? length : 0);
            col.type = FieldTypeOf(type);
            // A negative size is stored as 0.
            col.size = size < 0 ? 0 : size;
            self->table.columns.push_back(std::move(col));
            return 0;
        } catch (const std::exception& e) {
            self->failure = e.what();
            return 1;
        }
    }
    static int BeginRow(void* c) {
        auto* self = static_cast<TTableSink*>(c);
        // Every cell starts as null, so a column for which Value is never called stays null.
        self->row.assign(self->table.columns.size(), TDbValue());
        return 0;
    }
    static int Value(void* c, int32_t index, const char* text, size_t length, int32_t isNull) {
        auto* self = static_cast<TTableSink*>(c);
        try {
            // The index is checked against the current row's size, so a Value call without a
            // BeginRow (row empty) is refused as well.
            if (index < 0 || static_cast<size_t>(index) >= self->row.size())
                throw EStratumError("The data service gave a value without a column");
            // A null flag or a null pointer both give a null value; otherwise the text is
            // converted by the column's type, which can throw and refuse the row.
            if (isNull || !text) self->row[index] = TDbValue();
            else self->row[index] = ValueOf(self->table.columns[index].type, std::string_view(text, length));
            return 0;
        } catch (const std::exception& e) {
            self->failure = e.what();
            return 1;
        }
    }
    static int EndRow(void* c) {
        auto* self = static_cast<TTableSink*>(c);
        try {
            // The row is moved into the table; clear then puts the moved-from vector back into a
            // known empty state for the next BeginRow.
            self->table.rows.push_back(std::move(self->row));
            self->row.clear();
            return 0;
        } catch (const std::exception& e) {
            self->failure = e.what();
            return 1;
        }
    }
    // The pointer to this sink is handed to the library as the callbacks' context, so the sink
    // must stay in place until the call that uses it returns.
    qvns_result_sink Sink() { return {this, &Column, &BeginRow, &Value, &EndRow}; }
};

// Input lists: the texts stay owned here for the call.
struct TTextList {
    // The pointers point into the caller's strings, so the vector of strings must outlive this
    // object and stay unchanged during the call.
    std::vector<const char*> items;
    qvns_text_list list{};
    explicit TTextList(const std::vector<std::string>& texts) {
        for (const auto& t : texts) items.push_back(t.c_str());
        // An empty list is passed as a null pointer with a count of 0.
        list.items = items.empty() ? nullptr : items.data();
        list.count = static_cast<int32_t>(items.size());
    }
};

// Rebuilds the data set's structure from the table's columns on every call, so earlier fields and
// rows are discarded. A column that is not nullable becomes a required field.
void FillDataSet(const TDataServiceTable& table, TDataSet& ds) {
    ds.Close();
    ds.ClearFields();
    auto& defs = ds.FieldDefs();
    defs.clear();
    for (const auto& c : table.columns) defs.push_back({c.name, c.type, c.size, !c.nullable});
    ds.CreateDataSet();
    for (const auto& row : table.rows) {
        ds.Append();
        // Copies only as many values as both the row and the data set have fields; a longer row
        // loses its extra values.
        for (size_t i = 0; i < row.size() && static_cast<int>(i) < ds.FieldCount(); ++i)
            ds.Fields(static_cast<int>(i)).SetValue(row[i]);
        ds.Post();
    }
    // First is called only when there are rows; an empty result leaves the freshly created, empty
    // data set as it is.
    if (!table.rows.empty()) ds.First();
}

}  // namespace

// The resolved entry points, in the order the interface lists them.
#define STRATUM_QVNS_ENTRY_POINTS(X)                                                                         \
    X(Connect) X(Disconnect) X(GetDataset) X(GetDatasetEx) X(GetLimitedDataset) X(ExecSQL) X(ExecSQLEx)       \
    X(TableExists) X(TestSQL) X(GetTableNames) X(GetProcedureNames) X(GetViewNames) X(MakeTable)             \
    X(PrepareTable) X(ReadBinaryBlobToFile) X(ReadTextBlob) X(ReadTextBlobToFile) X(GetIntegerFromSQL)       \
    X(GetValueFromSQL) X(GetDBNames) X(WriteBinaryBlobFromFile) X(WriteTextBlob) X(WriteTextBlobFromFile)    \
    X(PumpData) X(ExternalDataInit) X(ExternalDataStatus) X(ExternalDataCancel) X(GetMSCatalogName)          \
    X(GetStoredProcText) X(BespokeDataInit) X(BespokeDataStatus) X(BespokeDataCancel)

// One function pointer per entry point, all null until Resolve runs. A null pointer means the
// symbol was not found, and Require refuses to call it.
struct TDataServiceLibrary::TEntryPoints {
// Expands each name in the list to a field "name_fn name = nullptr;".
#define STRATUM_QVNS_FIELD(name) name##_fn name = nullptr;
    STRATUM_QVNS_ENTRY_POINTS(STRATUM_QVNS_FIELD)
#undef STRATUM_QVNS_FIELD
    QVNSInterfaceVersion_fn QVNSInterfaceVersion = nullptr;
    QVNSReleaseText_fn QVNSReleaseText = nullptr;
};

// Owns the dlopen handle and closes it on destruction. Copying is forbidden so the handle is
// closed only once.
struct TDataServiceLibrary::TModule {
    void* handle = nullptr;
    explicit TModule(void* h) : handle(h) {}
    ~TModule() {
        if (handle) dlclose(handle);
    }
    TModule(const TModule&) = delete;
    TModule& operator=(const TModule&) = delete;
};

// The entry point table exists from construction, so fn_ is never null even before a library is
// loaded.
TDataServiceLibrary::TDataServiceLibrary() : fn_(std::make_unique<TEntryPoints>()) {}

// Runs at static destruction of the singleton, which disconnects and unloads at process end.
TDataServiceLibrary::~TDataServiceLibrary() { Unload(); }

// One instance per process; its connected state is what every engine's Connected reads.
TDataServiceLibrary& TDataServiceLibrary::Instance() {
    static TDataServiceLibrary library;
    return library;
}

// Only records the paths; the next LoadAndConnect with no module loaded uses them.
void TDataServiceLibrary::Configure(const std::string& libraryPath, const std::string& defaultFolder) {
    configuredPath_ = libraryPath;
    defaultFolder_ = defaultFolder;
}

bool TDataServiceLibrary::Loaded() const { return module_ != nullptr; }

bool TDataServiceLibrary::TryLoad(const std::string& path, std::string& failure) {
    // An empty path returns false with failure left empty, which LoadAndConnect reads as "not
    // configured".
    if (path.empty()) return false;
    // Only absolute paths are accepted, so dlopen never searches the library paths for a file of
    // that name.
    if (!std::filesystem::path(path).is_absolute()) {
        failure = path + " is not an absolute path";
        return false;
    }
    std::string reason;
    if (WritableByOthers(path, reason)) {
        failure = reason + "; the library is not loaded";
        return false;
    }
    // Clears any earlier dlerror text, so the text read after a failed dlopen belongs to this
    // call.
    dlerror();
    // RTLD_NOW resolves all of the library's own symbols at load, so an incomplete library fails
    // here and not later inside a call. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        failure = e ? e : (path + ": cannot be loaded");
        return false;
    }
    module_ = std::make_unique<TModule>(h);
    loadedPath_ = path;
    *fn_ = TEntryPoints{};
    return true;
}

void TDataServiceLibrary::Resolve() {
    TEntryPoints& f = *fn_;
#define STRATUM_QVNS_RESOLVE(name) f.name = reinterpret_cast<name##_fn>(dlsym(module_->handle, #name));
    STRATUM_QVNS_ENTRY_POINTS(STRATUM_QVNS_RESOLVE)
    STRATUM_QVNS_RESOLVE(QVNSInterfaceVersion)
    STRATUM_QVNS_RESOLVE(QVNSReleaseText)
#undef STRATUM_QVNS_RESOLVE
}

bool TDataServiceLibrary::LoadAndConnect(const std::string& remoteURL) {
    // Loading happens once. Later calls reuse the module and only connect again.
    if (!module_) {
        // Both attempts' reasons are reported: a refused configured file must not
        // hide behind the default folder's "no such file".
        std::string first, second;
        const std::string fallback = (std::filesystem::path(defaultFolder_) / kDataServiceLibraryFile).string();
        // The default folder's file is tried only when the configured path fails or is empty. The
        // thrown message names the configured failure, then the default's, or only the default's
        // when the configured path was empty.
        if (!TryLoad(configuredPath_, first) && !TryLoad(fallback, second)) {
            if (second.empty()) second = fallback + ": no such file";
            throw EStratumError(std::string(kNotLoaded) + (first.empty() ? second : first + "; " + second));
        }
    }
    try {
        // Resolve runs only while Connect is still null, which after a fresh TryLoad is always the
        // case.
        if (!fn_->Connect) {
            dlerror();
            Resolve();
        }
        if (!fn_->Connect) {
            const char* e = dlerror();
            // The message carries dlerror's last lookup text, or the name Connect when none is
            // recorded.
            throw EStratumError(std::string(kNoConnect) + (e ? e : "Connect"));
        }
        // Texts the library hands back can only be freed by the library itself.
        if (!fn_->QVNSReleaseText)
            throw EStratumError(std::string(kNoConnect) + loadedPath_ + ": undefined symbol: QVNSReleaseText");
        // A library without a version entry point is accepted; one that reports a different
        // version is refused before Connect is called.
        if (fn_->QVNSInterfaceVersion && fn_->QVNSInterfaceVersion() != QVNS_INTERFACE_VERSION)
            throw EStratumError("The data service library " + loadedPath_ + " has interface version " +
                                std::to_string(fn_->QVNSInterfaceVersion()) + ", this runner needs " +
                                std::to_string(QVNS_INTERFACE_VERSION));
        int32_t connected = 0;
        qvns_text error{};
        const int32_t status = fn_->Connect(remoteURL.c_str(), &connected, &error);
        // Set to false before Check, so a failing Connect can never leave an earlier true
        // standing.
        connected_ = false;
        Check(status, error);
        // A successful status can still report not connected; LoadAndConnect then returns false
        // without throwing.
        connected_ = connected != 0;
    } catch (const std::exception& e) {
        connected_ = false;
        // Every failure after loading is rethrown with the kLoadError prefix. Load failures above
        // are thrown without it.
        throw EStratumError(std::string(kLoadError) + e.what());
    }
    return connected_;
}

void TDataServiceLibrary::Unload() {
    if (connected_) {
        try {
            // Disconnect is attempted only when a connection was made, and any error text it
            // returns is freed, not reported.
            if (fn_->Disconnect) {
                qvns_text error{};
                fn_->Disconnect(&error);
                if (error.data && fn_->QVNSReleaseText) fn_->QVNSReleaseText(&error);
            }
        } catch (...) {
            // The process is ending; nothing is left to report to.
        }
        connected_ = false;
    }
    *fn_ = TEntryPoints{};
    module_.reset();
    loadedPath_.clear();
}

template <class Fn>
Fn TDataServiceLibrary::Require(Fn fn) const {
    // Each wrapper gets its entry point through here, so a call before a successful connect, or to
    // a symbol this library lacks, fails with the same message.
    if (!connected_ || !fn) throw EStratumError(kUninitialised);
    return fn;
}

std::string TDataServiceLibrary::TakeText(qvns_text& text) const {
    std::string out;
    // The text is copied by its length, so it may contain zero bytes and need not end with one.
    if (text.data) out.assign(text.data, text.length);
    if (text.data && fn_->QVNSReleaseText) fn_->QVNSReleaseText(&text);
    // Reset after release, so a TOutText holding the same text will not release it a second time.
    text = qvns_text{};
    return out;
}

void TDataServiceLibrary::RaiseFailure(qvns_text& error) const {
    std::string message = TakeText(error);
    // An empty or absent error text still produces a non-empty message.
    if (message.empty()) message = "The data service library failed without a message";
    throw EStratumError(message);
}

void TDataServiceLibrary::Check(int32_t status, qvns_text& error) const {
    if (status != QVNS_OK) RaiseFailure(error);
    // On success any text the library set is still released, then dropped.
    TakeText(error);  // a message beside success is not kept
}

namespace {

// Texts a call gives back are released whatever happens to the call.
struct TOutText {
    qvns_text text{};
    // Captured when the object is made; each wrapper passes QVNSReleaseText, whose presence
    // LoadAndConnect has already checked.
    QVNSReleaseText_fn release;
    explicit TOutText(QVNSReleaseText_fn r) : release(r) {}
    ~TOutText() {
        // Frees any text still held when the scope ends, including on a throw, unless TakeText has
        // already taken it.
        if (text.data && release) release(&text);
    }
    TOutText(const TOutText&) = delete;
    TOutText& operator=(const TOutText&) = delete;
};

// The sink's own failure explains a refused result better than the library's text.
template <class F>
void RunWithSink(TTableSink& sink, F&& call) {
    try {
        call();
    } catch (const EStratumError&) {
        // Only EStratumError is translated. A library failure caused by a callback's refusal is
        // reported with the callback's own reason.
        if (!sink.failure.empty()) throw EStratumError(sink.failure);
        throw;
    }
}

}  // namespace

// Used by TDataServiceStatement::Execute. The whole result set is gathered in memory, and the
// count the library returns in result is not used.
TDataServiceTable TDataServiceLibrary::Query(const std::string& dataName, const std::string& sql) {
    auto fn = Require(fn_->GetDataset);
    TTableSink sink;
    const qvns_result_sink s = sink.Sink();
    RunWithSink(sink, [&] {
        TOutText error(fn_->QVNSReleaseText);
        int32_t result = 0;
        // The error holder lives inside the lambda, so it is released before RunWithSink decides
        // which message to throw.
        Check(fn(dataName.c_str(), sql.c_str(), &s, &result, &error.text), error.text);
    });
    return std::move(sink.table);
}

// Unlike Require, this gate throws kServiceNotLoaded. The number returned is whatever the library
// stored in result.
int TDataServiceLibrary::GetDataset(const std::string& dataName, const std::string& sql, TDataSet& dataSet) {
    if (!connected_ || !fn_->GetDataset) throw EStratumError(kServiceNotLoaded);
    TTableSink sink;
    const qvns_result_sink s = sink.Sink();
    int32_t result = 0;
    RunWithSink(sink, [&] {
        TOutText error(fn_->QVNSReleaseText);
        Check(fn_->GetDataset(dataName.c_str(), sql.c_str(), &s, &result, &error.text), error.text);
    });
    FillDataSet(sink.table, dataSet);
    return result;
}

int TDataServiceLibrary::GetDatasetEx(const std::string& dataName, const std::string& sql,
                                      const std::string& keySetName, int keySetID, int databaseType,
                                      const std::vector<std::string>& functions, TDataSet& dataSet) {
    auto fn = Require(fn_->GetDatasetEx);
    TTableSink sink;
    const qvns_result_sink s = sink.Sink();
    // The function names are passed as a C list whose pointers stay valid for the length of the
    // call.
    TTextList list(functions);
    int32_t result = 0;
    RunWithSink(sink, [&] {
        TOutText error(fn_->QVNSReleaseText);
        Check(fn(dataName.c_str(), sql.c_str(), keySetName.c_str(), keySetID, databaseType, &list.list, &s, &result,
                 &error.text),
              error.text);
    });
    FillDataSet(sink.table, dataSet);
    return result;
}

bool TDataServiceLibrary::ExecSQL(const std::string& dataName, const std::string& sql) {
    auto fn = Require(fn_->ExecSQL);
    TOutText error(fn_->QVNSReleaseText);
    int32_t ok = 0;
    Check(fn(dataName.c_str(), sql.c_str(), &ok, &error.text), error.text);
    // Check throws on a failing status; a success status can still report ok as 0, which comes
    // back as false.
    return ok != 0;
}

int TDataServiceLibrary::ExecSQLEx(const std::string& dataName, const std::string& selectSql,
                                   const std::string& insertHead, const std::string& keySetName, int keySetID,
                                   int databaseType, const std::vector<std::string>& functions) {
    auto fn = Require(fn_->ExecSQLEx);
    TOutText error(fn_->QVNSReleaseText);
    TTextList list(functions);
    int32_t result = 0;
    Check(fn(dataName.c_str(), selectSql.c_str(), insertHead.c_str(), keySetName.c_str(), keySetID, databaseType,
             &list.list, &result, &error.text),
          error.text);
    return result;
}

bool TDataServiceLibrary::TableExists(const std::string& dataName, const std::string& table) {
    auto fn = Require(fn_->TableExists);
    TOutText error(fn_->QVNSReleaseText);
    int32_t exists = 0;
    // A success status with exists 0 means no such table; it is not an error.
    Check(fn(dataName.c_str(), table.c_str(), 0, &exists, &error.text), error.text);
    return exists != 0;
}

bool TDataServiceLibrary::MakeTable(const std::string& dataName, const std::string& table,
                                    const std::string& columns) {
    auto fn = Require(fn_->MakeTable);
    TOutText error(fn_->QVNSReleaseText);
    int32_t ok = 0;
    Check(fn(dataName.c_str(), table.c_str(), columns.c_str(), &ok, &error.text), error.text);
    return ok != 0;
}

bool TDataServiceLibrary::ReadBinaryBlobToFile(const std::string& dataName, const std::string& table,
                                               const std::string& keyColumn, const std::string& keyValue,
                                               const std::string& contentColumn, const std::string& path) {
    auto fn = Require(fn_->ReadBinaryBlobToFile);
    TOutText error(fn_->QVNSReleaseText);
    int32_t found = 0;
    Check(fn(dataName.c_str(), table.c_str(), keyColumn.c_str(), keyValue.c_str(), contentColumn.c_str(),
             path.c_str(), &found, &error.text),
          error.text);
    // False means the call succeeded but the library reported nothing found.
    return found != 0;
}

std::string TDataServiceLibrary::ReadTextBlob(const std::string& dataName, const std::string& table,
                                              const std::string& keyColumn, const std::string& keyValue,
                                              const std::string& contentColumn) {
    auto fn = Require(fn_->ReadTextBlob);
    TOutText error(fn_->QVNSReleaseText);
    // Holds the returned text so it is freed even if Check throws first.
    TOutText text(fn_->QVNSReleaseText);
    Check(fn(dataName.c_str(), table.c_str(), keyColumn.c_str(), keyValue.c_str(), contentColumn.c_str(),
             &text.text, &error.text),
          error.text);
    return TakeText(text.text);
}

// Shared by the three write wrappers, which differ only in the entry point passed in; the content
// string goes over as one C string.
bool TDataServiceLibrary::WriteContent(WriteTextBlob_fn fn, const std::string& dataName, const std::string& table,
                                       const std::string& keyColumn, const std::string& keyValue,
                                       const std::string& contentColumn, const std::string& content) {
    TOutText error(fn_->QVNSReleaseText);
    int32_t ok = 0;
    Check(fn(dataName.c_str(), table.c_str(), keyColumn.c_str(), keyValue.c_str(), contentColumn.c_str(),
             content.c_str(), &ok, &error.text),
          error.text);
    return ok != 0;
}

bool TDataServiceLibrary::WriteBinaryBlobFromFile(const std::string& dataName, const std::string& table,
                                                  const std::string& keyColumn, const std::string& keyValue,
                                                  const std::string& contentColumn, const std::string& path) {
    return WriteContent(Require(fn_->WriteBinaryBlobFromFile), dataName, table, keyColumn, keyValue, contentColumn,
                        path);
}

bool TDataServiceLibrary::WriteTextBlob(const std::string& dataName, const std::string& table,
                                        const std::string& keyColumn, const std::string& keyValue,
                                        const std::string& contentColumn, const std::string& text) {
    return WriteContent(Require(fn_->WriteTextBlob), dataName, table, keyColumn, keyValue, contentColumn, text);
}

bool TDataServiceLibrary::WriteTextBlobFromFile(const std::string& dataName, const std::string& table,
                                                const std::string& keyColumn, const std::string& keyValue,
                                                const std::string& contentColumn, const std::string& path) {
    return WriteContent(Require(fn_->WriteTextBlobFromFile), dataName, table, keyColumn, keyValue, contentColumn,
                        path);
}

std::int64_t TDataServiceLibrary::GetIntegerFromSQL(const std::string& dataName, const std::string& sql) {
    auto fn = Require(fn_->GetIntegerFromSQL);
    TOutText error(fn_->QVNSReleaseText);
    // The library writes a 64-bit value; narrowing to int is left to the caller.
    std::int64_t value = 0;
    Check(fn(dataName.c_str(), sql.c_str(), &value, &error.text), error.text);
    return value;
}

TDbValue TDataServiceLibrary::GetValueFromSQL(const std::string& dataName, const std::string& sql) {
    auto fn = Require(fn_->GetValueFromSQL);
    TOutText error(fn_->QVNSReleaseText);
    qvns_value value{};
    const int32_t status = fn(dataName.c_str(), sql.c_str(), &value, &error.text);
    // Wrapped before Check, so the value's text is released even when the status is a failure.
    TOutText text(fn_->QVNSReleaseText);
    text.text = value.text;
    Check(status, error.text);
    // A null value returns a null TDbValue without reading its text; the holder frees the text on
    // exit.
    if (value.is_null) return TDbValue();
    const std::string copy = TakeText(text.text);
    // The text is converted by the value's reported type through the same rules as result set
    // cells, so unparsable text throws.
    return ValueOf(FieldTypeOf(value.type), copy);
}

std::string TDataServiceLibrary::GetMSCatalogName(const std::string& dataName) {
    auto fn = Require(fn_->GetMSCatalogName);
    TOutText error(fn_->QVNSReleaseText);
    TOutText name(fn_->QVNSReleaseText);
    Check(fn(dataName.c_str(), &name.text, &error.text), error.text);
    // An empty text comes back as an empty string, which CatalogPrefix turns into no prefix.
    return TakeText(name.text);
}

int TDataServiceLibrary::PumpData(const std::string& sourceDataName, const std::string& targetDataName,
                                  const std::string& selectSql, const std::string& targetTable,
                                  const std::vector<std::string>& sourceColumns,
                                  const std::vector<std::string>& targetColumns, int rowLimit) {
    auto fn = Require(fn_->PumpData);
    TOutText error(fn_->QVNSReleaseText);
    // Both column lists are passed as C lists, and their strings must stay alive until the call
    // returns.
    TTextList source(sourceColumns), target(targetColumns);
    int32_t result = 0;
    Check(fn(sourceDataName.c_str(), targetDataName.c_str(), selectSql.c_str(), targetTable.c_str(), &source.list,
             &target.list, rowLimit, &result, &error.text),
          error.text);
    return result;
}

int TDataServiceLibrary::ExternalDataInit(const std::string& dataName, const std::string& connectionString,
                                          const std::string& login, const std::string& password,
                                          const std::string& request) {
    auto fn = Require(fn_->ExternalDataInit);
    TOutText error(fn_->QVNSReleaseText);
    int32_t handle = 0;
    Check(fn(dataName.c_str(), connectionString.c_str(), login.c_str(), password.c_str(), request.c_str(), &handle,
             &error.text),
          error.text);
    // The handle the library returns is what ExternalDataStatus and ExternalDataCancel take.
    return handle;
}

int TDataServiceLibrary::ExternalDataStatus(int handle, std::string& statusText) {
    auto fn = Require(fn_->ExternalDataStatus);
    TOutText error(fn_->QVNSReleaseText);
    TOutText text(fn_->QVNSReleaseText);
    int32_t status = 0;
    Check(fn(handle, &status, &text.text, &error.text), error.text);
    // The status text is always written back, and is empty when the library gives none.
    statusText = TakeText(text.text);
    return status;
}

void TDataServiceLibrary::ExternalDataCancel(int handle) {
    auto fn = Require(fn_->ExternalDataCancel);
    TOutText error(fn_->QVNSReleaseText);
    Check(fn(handle, &error.text), error.text);
}

int TDataServiceLibrary::BespokeDataInit(const std::string& className, const std::string& suiteAlias,
                                         const std::string& dataName, const std::string& connectionString,
                                         const std::string& requestXml) {
    auto fn = Require(fn_->BespokeDataInit);
    TOutText error(fn_->QVNSReleaseText);
    int32_t handle = 0;
    Check(fn(className.c_str(), suiteAlias.c_str(), dataName.c_str(), connectionString.c_str(), requestXml.c_str(),
             &handle, &error.text),
          error.text);
    // The handle the library returns is what BespokeDataStatus and BespokeDataCancel take.
    return handle;
}

int TDataServiceLibrary::BespokeDataStatus(int handle, std::string& statusText) {
    auto fn = Require(fn_->BespokeDataStatus);
    TOutText error(fn_->QVNSReleaseText);
    TOutText text(fn_->QVNSReleaseText);
    int32_t status = 0;
    Check(fn(handle, &status, &text.text, &error.text), error.text);
    statusText = TakeText(text.text);
    return status;
}

void TDataServiceLibrary::BespokeDataCancel(int handle) {
    auto fn = Require(fn_->BespokeDataCancel);
    TOutText error(fn_->QVNSReleaseText);
    Check(fn(handle, &error.text), error.text);
}

}  // namespace stratum
