// The configuration store: single values kept in small files, the whole
// content of a file being the value. Values are read and written as strings
// or as signed integers (decimal text), all input and output going through
// the file layer (osal_fs.h), whose records appear around the store's own.
//
// Error convention: every function returns 0 on success and -1 on failure,
// and logs its failures in module OSAL. Nothing is retried and nothing is
// locked: a reader can see an empty value while a writer is at work.
#ifndef SOURCES_BASE_OSAL_MACOS_UXOSALCONF_H_
#define SOURCES_BASE_OSAL_MACOS_UXOSALCONF_H_

// Reads the value at `path` into `buffer` as a C string: the file's first
// bytes up to the first tab, line feed, carriage return or NUL. A missing
// file reads as the empty string. A value that fills all `size` bytes fails
// ("buffer too short"); nothing is read or written past `size` bytes. A
// buffer that cannot hold even the empty string (null, or `size` 0) fails
// the same way.
int osal_getconfstr(const char* path, char* buffer, unsigned int size);

// Replaces the content of the file at `path` (created when missing, with
// the bits 0777 less the creation mask) with the bytes of `value`, without
// terminator or line end. Then `ownerOnly` sets the bits to 0600 (a failure
// fails the call) and `allUsers` to 0666 (a failure is only logged). A null
// `value` fails without changing the file's content.
int osal_setconfstr(const char* path, const char* value, bool ownerOnly, bool allUsers);

// Writes `value` to the file `name` of the temporary store directory
// "/tmp/.mossvault\r" (its name ends in a carriage return), creating the
// directory when missing. The directory lives where every user can write:
// it is used only when it is a real directory owned by the running user,
// and a link at the value file's name is refused rather than followed.
int osal_setconfstrtmp(const char* name, const char* value);

// Writes `value` in decimal with osal_setconfstr.
int osal_setconfval(const char* path, long value, bool ownerOnly, bool allUsers);

// Reads the value with osal_getconfstr and converts it as atol does
// (leading blanks, optional sign, digits; no digits give 0, values out of
// range give LONG_MIN or LONG_MAX). A missing file reads as 0. `value` may
// be null; it is left untouched on failure.
int osal_getconfval(const char* path, long* value);

#endif  // SOURCES_BASE_OSAL_MACOS_UXOSALCONF_H_
