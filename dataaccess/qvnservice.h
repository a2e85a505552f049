/* qvnservice.h: the C interface of a data service library (interface kind 3).
 *
 * A data service library is a shared object, installed apart from the runner,
 * that executes SQL against a remote data service. The runner loads it with
 * dlopen and resolves the entry points below by name with dlsym; nothing of C++
 * crosses this interface, so a library may be written in any language that can
 * export C functions.
 *
 * Version: QVNS_INTERFACE_VERSION. A library exports QVNSInterfaceVersion, which
 * returns the version it was built for; the runner refuses a library whose major
 * version differs.
 *
 * Conventions (every entry point):
 *  - Texts are zero-terminated UTF-8. Input texts (const char*) are owned by the
 *    runner and valid only for the duration of the call; the library copies what
 *    it keeps.
 *  - Every entry point returns QVNS_OK (0) on success. On failure it returns
 *    QVNS_FAILED and, when the caller passed a non-null `error`, fills it with the
 *    failure's message; the runner raises that message as an exception.
 *  - Output texts (qvns_text) are allocated by the library. The runner copies
 *    exactly `length` bytes (it never reads beyond the stated length and does not
 *    rely on a terminator) and then hands the qvns_text back to the library's
 *    QVNSReleaseText, which frees it and zeroes it. A qvns_text the library left
 *    untouched ({NULL, 0}) needs no release, but releasing it is harmless.
 *  - Result sets and lists are delivered through callbacks (qvns_result_sink,
 *    qvns_list_sink) that the runner supplies; the pointers passed to a callback
 *    are owned by the library and valid only during that callback. A callback
 *    that returns non-zero asks the library to stop; the library then fails the
 *    call with the message the sink left in its own context (the runner's).
 *  - A "handle" is a 32-bit integer issued by the library.
 *  - Calls come from one runner thread at a time.
 */
#ifndef STRATUM_QVNSERVICE_H
#define STRATUM_QVNSERVICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVNS_INTERFACE_VERSION 1

#if defined(__GNUC__)
#define QVNS_EXPORT __attribute__((visibility("default")))
#else
#define QVNS_EXPORT
#endif

enum { QVNS_OK = 0, QVNS_FAILED = 1 };

/* Column types of a result set. Values travel as texts:
 *   INTEGER, LARGEINT  decimal digits with an optional sign
 *   FLOAT              a decimal number ("." as the point, exponent allowed)
 *   BOOLEAN            "1" or "0"
 *   DATE               "yyyy-mm-dd"
 *   DATETIME           "yyyy-mm-dd hh:nn:ss" (optionally ".zzz")
 *   TIME               "hh:nn:ss"
 *   TEXT               the text itself
 *   BLOB               the raw bytes (length given, may contain zero bytes) */
enum {
    QVNS_TYPE_TEXT = 1,
    QVNS_TYPE_INTEGER = 2,
    QVNS_TYPE_LARGEINT = 3,
    QVNS_TYPE_FLOAT = 4,
    QVNS_TYPE_BOOLEAN = 5,
    QVNS_TYPE_DATE = 6,
    QVNS_TYPE_DATETIME = 7,
    QVNS_TYPE_TIME = 8,
    QVNS_TYPE_BLOB = 9
};

/* Status of an external or bespoke data request. */
enum {
    QVNS_STATUS_RUNNING = 0,
    QVNS_STATUS_FINISHED = 1,
    QVNS_STATUS_FAILED = 2,
    QVNS_STATUS_CANCELLED = 3
};

/* A text allocated by the library; released with QVNSReleaseText. */
typedef struct qvns_text {
    char* data;
    size_t length;
} qvns_text;

/* A single value (GetValueFromSQL): type as above, is_null non-zero for null; the
 * text form in `text` (released with QVNSReleaseText). */
typedef struct qvns_value {
    int32_t type;
    int32_t is_null;
    qvns_text text;
} qvns_value;

/* Receives a result set: the columns once, then every row as values in column order. */
typedef struct qvns_result_sink {
    void* context;
    int (*column)(void* context, int32_t index, const char* name, size_t name_length, int32_t type,
                  int32_t size);
    int (*begin_row)(void* context);
    /* index: the column; is_null non-zero for null (text then NULL). */
    int (*value)(void* context, int32_t index, const char* text, size_t length, int32_t is_null);
    int (*end_row)(void* context);
} qvns_result_sink;

/* Receives the items of a list, one call each. */
typedef struct qvns_list_sink {
    void* context;
    int (*item)(void* context, const char* text, size_t length);
} qvns_list_sink;

/* A list of input texts owned by the runner (count may be 0; items then may be NULL). */
typedef struct qvns_text_list {
    const char* const* items;
    int32_t count;
} qvns_text_list;

/* --- housekeeping (resolved with the entry points; needed by every runner) --- */
typedef int32_t (*QVNSInterfaceVersion_fn)(void);
typedef void (*QVNSReleaseText_fn)(qvns_text* text);

/* --- entry points, in the order the runner resolves them --- */
typedef int32_t (*Connect_fn)(const char* remote_url, int32_t* connected, qvns_text* error);
typedef int32_t (*Disconnect_fn)(qvns_text* error);
typedef int32_t (*GetDataset_fn)(const char* data_name, const char* sql, const qvns_result_sink* rows,
                                 int32_t* result, qvns_text* error);
/* functions: the full "$FUNCTION(...)" texts in list order; the library computes
 * them for every row and delivers their output fields as columns of the result. */
typedef int32_t (*GetDatasetEx_fn)(const char* data_name, const char* sql, const char* key_set_name,
                                   int32_t key_set_id, int32_t database_type,
                                   const qvns_text_list* functions, const qvns_result_sink* rows,
                                   int32_t* result, qvns_text* error);
/* row_limit <= 0: all rows. */
typedef int32_t (*GetLimitedDataset_fn)(const char* data_name, const char* sql, int32_t row_limit,
                                        const qvns_result_sink* rows, int32_t* result, qvns_text* error);
typedef int32_t (*ExecSQL_fn)(const char* data_name, const char* sql, int32_t* succeeded, qvns_text* error);
/* insert_head: "INSERT INTO target (columns) " up to the SELECT; the rows of the
 * SELECT, with the functions computed, are inserted there; result: rows inserted. */
typedef int32_t (*ExecSQLEx_fn)(const char* data_name, const char* select_sql, const char* insert_head,
                                const char* key_set_name, int32_t key_set_id, int32_t database_type,
                                const qvns_text_list* functions, int32_t* result, qvns_text* error);
/* flags: 0 (reserved). */
typedef int32_t (*TableExists_fn)(const char* data_name, const char* table, int32_t flags, int32_t* exists,
                                  qvns_text* error);
typedef int32_t (*TestSQL_fn)(const char* data_name, const char* sql, int32_t* valid, qvns_text* error);
typedef int32_t (*GetTableNames_fn)(const char* data_name, const qvns_list_sink* names, qvns_text* error);
typedef int32_t (*GetProcedureNames_fn)(const char* data_name, const qvns_list_sink* names, qvns_text* error);
typedef int32_t (*GetViewNames_fn)(const char* data_name, const qvns_list_sink* names, qvns_text* error);
/* columns: the column definitions as the runner writes them ("ID integer, NAME varchar(20)"). */
typedef int32_t (*MakeTable_fn)(const char* data_name, const char* table, const char* columns,
                                int32_t* succeeded, qvns_text* error);
/* Empties the table, keeping its definition. */
typedef int32_t (*PrepareTable_fn)(const char* data_name, const char* table, int32_t* succeeded,
                                   qvns_text* error);
/* found: non-zero when a row with the key was found and its content written to path. */
typedef int32_t (*ReadBinaryBlobToFile_fn)(const char* data_name, const char* table, const char* key_column,
                                           const char* key_value, const char* content_column,
                                           const char* path, int32_t* found, qvns_text* error);
/* text: the content column of the matching row (empty when none). */
typedef int32_t (*ReadTextBlob_fn)(const char* data_name, const char* table, const char* key_column,
                                   const char* key_value, const char* content_column, qvns_text* text,
                                   qvns_text* error);
typedef int32_t (*ReadTextBlobToFile_fn)(const char* data_name, const char* table, const char* key_column,
                                         const char* key_value, const char* content_column,
                                         const char* path, int32_t* found, qvns_text* error);
/* value: the first column of the first row, 0 when there is none or it is null. */
typedef int32_t (*GetIntegerFromSQL_fn)(const char* data_name, const char* sql, int64_t* value,
                                        qvns_text* error);
/* value: the first column of the first row; is_null set when there is none. */
typedef int32_t (*GetValueFromSQL_fn)(const char* data_name, const char* sql, qvns_value* value,
                                      qvns_text* error);
typedef int32_t (*GetDBNames_fn)(const qvns_list_sink* names, qvns_text* error);
/* The writers store the content in the row with that key, inserting the row when
 * there is none; succeeded: non-zero when stored. */
typedef int32_t (*WriteBinaryBlobFromFile_fn)(const char* data_name, const char* table,
                                              const char* key_column, const char* key_value,
                                              const char* content_column, const char* path,
                                              int32_t* succeeded, qvns_text* error);
typedef int32_t (*WriteTextBlob_fn)(const char* data_name, const char* table, const char* key_column,
                                    const char* key_value, const char* content_column, const char* text,
                                    int32_t* succeeded, qvns_text* error);
typedef int32_t (*WriteTextBlobFromFile_fn)(const char* data_name, const char* table, const char* key_column,
                                            const char* key_value, const char* content_column,
                                            const char* path, int32_t* succeeded, qvns_text* error);
/* Copies the SELECT's rows from the source database into target_table; the
 * column lists may be empty (then the SELECT's columns in order, by the target's
 * own order); row_limit <= 0: all rows; result: rows copied. */
typedef int32_t (*PumpData_fn)(const char* source_data_name, const char* target_data_name,
                               const char* select_sql, const char* target_table,
                               const qvns_text_list* source_columns, const qvns_text_list* target_columns,
                               int32_t row_limit, int32_t* result, qvns_text* error);
typedef int32_t (*ExternalDataInit_fn)(const char* data_name, const char* connection_string,
                                       const char* login, const char* password, const char* request,
                                       int32_t* handle, qvns_text* error);
/* status: QVNS_STATUS_*; status_text: the reason of a failure (may be empty). */
typedef int32_t (*ExternalDataStatus_fn)(int32_t handle, int32_t* status, qvns_text* status_text,
                                         qvns_text* error);
typedef int32_t (*ExternalDataCancel_fn)(int32_t handle, qvns_text* error);
/* catalog: the remote database's catalogue name (may be empty). */
typedef int32_t (*GetMSCatalogName_fn)(const char* data_name, qvns_text* catalog, qvns_text* error);
typedef int32_t (*GetStoredProcText_fn)(const char* data_name, const char* procedure, qvns_text* text,
                                        qvns_text* error);
/* handle <= 0: nothing to wait for. */
typedef int32_t (*BespokeDataInit_fn)(const char* class_name, const char* suite_alias, const char* data_name,
                                      const char* connection_string, const char* request_xml,
                                      int32_t* handle, qvns_text* error);
typedef int32_t (*BespokeDataStatus_fn)(int32_t handle, int32_t* status, qvns_text* status_text,
                                        qvns_text* error);
typedef int32_t (*BespokeDataCancel_fn)(int32_t handle, qvns_text* error);

#ifdef __cplusplus
}
#endif

#endif /* STRATUM_QVNSERVICE_H */
