/* The other side of the workbook benchmark: what a user without the runner
 * would write the same workbook with. It reads the rows of one SELECT from a
 * SQLite file with the sqlite3 library and writes them with libxlsxwriter in
 * its constant-memory mode, every cell with one format (a font and thin
 * borders all round), numbers as numbers, dates as date cells, texts as
 * texts -- the worksheet the runner's COM grid writes from the same rows.
 *
 * Usage: xlsxwriter_rows DB SELECT OUT.xlsx
 * The SELECT's columns are taken by their declared types: INTEGER and DOUBLE
 * PRECISION numbers, DATE texts "yyyy-mm-dd", the rest texts. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xlsxwriter.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s DB SELECT OUT.xlsx\n", argv[0]);
        return 2;
    }
    sqlite3* db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    sqlite3_stmt* st = NULL;
    if (sqlite3_prepare_v2(db, argv[2], -1, &st, NULL) != SQLITE_OK) {
        fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
    lxw_workbook* wb = workbook_new_opt(argv[3], &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Rows");
    lxw_format* cell = workbook_add_format(wb);
    format_set_font_name(cell, "Arial");
    format_set_font_size(cell, 10);
    format_set_border(cell, LXW_BORDER_THIN);
    lxw_format* date = workbook_add_format(wb);
    format_set_font_name(date, "Arial");
    format_set_font_size(date, 10);
    format_set_border(date, LXW_BORDER_THIN);
    format_set_num_format(date, "dd/mm/yyyy");

    const int cols = sqlite3_column_count(st);
    int* isDate = calloc((size_t)cols, sizeof(int));
    for (int c = 0; c < cols; ++c) {
        const char* t = sqlite3_column_decltype(st, c);
        isDate[c] = t != NULL && strcmp(t, "DATE") == 0;
    }
    lxw_row_t row = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < cols; ++c) {
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER:
                case SQLITE_FLOAT:
                    worksheet_write_number(ws, row, (lxw_col_t)c, sqlite3_column_double(st, c), cell);
                    break;
                case SQLITE_NULL:
                    worksheet_write_blank(ws, row, (lxw_col_t)c, cell);
                    break;
                default: {
                    const char* text = (const char*)sqlite3_column_text(st, c);
                    if (isDate[c]) {
                        lxw_datetime d = {0, 0, 0, 0, 0, 0};
                        if (sscanf(text, "%d-%d-%d", &d.year, &d.month, &d.day) == 3) {
                            worksheet_write_datetime(ws, row, (lxw_col_t)c, &d, date);
                            break;
                        }
                    }
                    worksheet_write_string(ws, row, (lxw_col_t)c, text, cell);
                }
            }
        }
        ++row;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    free(isDate);
    const lxw_error error = workbook_close(wb);
    if (error != LXW_NO_ERROR) {
        fprintf(stderr, "%s\n", lxw_strerror(error));
        return 1;
    }
    return 0;
}
