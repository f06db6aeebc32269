// The controller-family fields that end a full description with "f2".
#pragma once

#include "io/text_writer.h"
#include "scan/header_block.h"

namespace zorvane {

// Prints nothing for controllers outside the known families. Reads the header block and
// the one byte after it, nothing else.
// `on_terminal`: the family text shows no control character (see shown_on_terminal).
void write_extended_description(text_writer& out, const header_block& header,
                                bool on_terminal = false);

}  // namespace zorvane
