// Build-time generator of the core's word lists for the page's check: writes
// one TypeScript module holding, as constant lists, the entry statuses, the
// session states, the run phases and the categories the core writes in its
// answers, and the names of the commands the router knows, each taken from
// the core's own table.
//
//   core_words <output .ts>
//
// Exits non-zero with one line on stderr when the output cannot be written.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/category.h"
#include "lib/commands.h"
#include "records/record_json.h"

namespace {

// A word as a TypeScript string: the words are plain text, but a quote or a
// backslash in one must not end the string early.
std::string quoted(std::string_view word) {
  std::string text = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + '"';
}

std::string constant(std::string_view name, const std::vector<std::string_view>& words) {
  std::string line = "export const " + std::string(name) + " = [";
  for (size_t i = 0; i < words.size(); ++i) line += (i ? ", " : "") + quoted(words[i]);
  return line + "] as const;\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: core_words <output .ts>\n");
    return 2;
  }
  std::vector<std::string_view> commands;
  for (const zelk::Command& command : zelk::command_table) commands.push_back(command.name);

  std::string text = "// Written by core_words from the core's own tables; not to be edited.\n";
  text += constant("entryStatuses", zelk::entry_status_words());
  text += constant("sessionStates", zelk::session_state_words());
  text += constant("runPhases", zelk::run_phase_words());
  text += constant("categories", zelk::category_names());
  text += constant("commands", commands);

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "core_words: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
