// Taking the body out of an upload file: written to a new file beside the
// target, checked, and only then given the target's name, which never
// replaces anything. So the target only ever holds a whole, checked body.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <upwrap/check.h>
#include "file_ptr.h"
#include "platform.h"

// The last part of a user file name, when it makes a safe name for a new
// file in the current directory: no directory or drive, leading dots and
// dashes dropped (no hidden file that a login would read, no option to a
// later "tar cf b.tar *"), not empty, nothing that terminal_safe would
// escape, no zero-width or direction mark, no character that Windows forbids in names, no trailing
// dot or blank, no name that Windows reserves for a device, and no name of a program (the stems kvt
// and upwrap, with any extension) that a shell, cmd or a script host would run from the current
// directory. Else empty.
std::string safe_file_name(std::string_view user_filename);

// One body on its way out.
struct extraction {
  std::string target;     // the name it gets at the end
  std::string temporary;  // where it is written first
  file_ptr stream;        // the temporary file, open for writing and reading back
  file_identity identity;
  // A target that another file holds gives way to the next free numbered
  // name (NAME-2.EXT, NAME-3.EXT, ...), as a batch's clashing names do.
  bool distinct = false;
  bool already = false;  // the target held exactly this body already: nothing was written
  // Added to the temporary file's suffix, so that an owner who knows it
  // finds its own leftovers after a crash (".kvt-part" + tag).
  std::string tag;
  std::string failure;  // why it was not extracted, as raw text; empty while all is well
};

// Creates the temporary file beside target; false, with failure set, when
// no temporary file can be made. The temporary file is removed again if the
// program is interrupted.
bool start_extraction(extraction& body, const std::string& target);

// Completes an extraction whose body has been written to body.stream, whose
// first failed write (errno) is write_error, or 0: flushes and reads the
// body back through the stream, compares it with the length and sum that
// the check found, makes it durable, closes it, gives it the target's
// name and makes that name durable too. A target
// that holds exactly this body already counts as written (already is set,
// the temporary file removed); one that holds anything else is never
// touched: with distinct, the body gets the first numbered name free or
// holding it already, and target says which. false, with failure set and
// the temporary file removed, when any step failed or the name is taken.
bool finish_extraction(extraction& body, const upwrap::check_report& report, int write_error);

// Removes the temporary file of an extraction that is not to be finished.
void abandon_extraction(extraction& body);

// Whether the regular file at name holds what the stream holds from its
// start: with whole, all of it, whole bytes long; without, a start of it
// (what an interrupted writing of those bytes leaves). A FIFO or a device
// there is never opened.
bool holds_stream_bytes(const std::string& name, std::FILE* stream,
                        std::optional<std::uint64_t> whole);

// NAME-n.EXT for NAME.EXT: n before the last part's last dot, or at its end.
std::string numbered_name(const std::string& target, int n);

// Whether the stream, read from its start, holds length bytes that sum to
// sum; why says what differs or failed.
bool holds_body(std::FILE* stream, std::uint64_t length, std::uint16_t sum, std::string& why);
