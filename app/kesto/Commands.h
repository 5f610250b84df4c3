// The subcommands of the kesto tool. Each registers itself on the command line and
// runs when chosen; the run returns the process exit status.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace Kesto::Tool {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeInputFailed = 1;
inline constexpr int kExitUsage = 2;

// Each returns the function that runs the subcommand once the arguments are parsed.
std::function<int()> registerDump(CLI::App& app);
std::function<int()> registerExtract(CLI::App& app);
std::function<int()> registerEdit(CLI::App& app);

}  // namespace Kesto::Tool
