// What kvt prints, and where: verdicts and listings on standard output,
// buffered over the batch; faults, notes and errors on standard error, each
// written only once standard output has handed over what stands before it,
// so that the two read in the order things happened on a terminal as in a
// file. The first refusal of standard output is kept.
#pragma once

#include <string_view>

// Text on standard output.
void print_out(std::string_view text);

// Text on standard error, after what standard output holds.
void print_error(std::string_view text);

// Hands what standard output holds to the system.
void flush_out();

// errno of standard output's first refusal, or 0: every verdict after it
// is lost, and kvt says so with a code of its own.
int output_refused();
