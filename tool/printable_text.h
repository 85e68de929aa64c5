// Texts from a catalog or a table file are outside input: before they reach a
// terminal, control characters (a line break would split a listing line, an
// escape could drive the terminal) are shown as "?".
#pragma once

#include <string>

std::string PrintableText(const std::string& text);
