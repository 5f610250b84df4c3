// The progress bar on a terminal: notes go above it on lines of their own, and the
// summary replaces it.
#include <gtest/gtest.h>

#include <sstream>

#include "ExtractProgress.h"

using Kesto::Tool::Extract::Progress;

TEST(Progress, OnATerminalNotesAndSkipsGoAboveTheBarAndTheSummaryReplacesIt) {
    std::ostringstream err;
    Progress progress(err, true, 2);
    progress.starting(0, "a.exe");
    progress.note("a.exe: warning: w");
    progress.done(0, "a.exe", "1 file written", false);
    progress.starting(1, "b.exe");
    progress.done(1, "b.exe", "skipped: not a PE32 or PE32+ image", true);
    progress.finish("summary");

    const std::string clear = "\r\033[K";
    const std::string empty(30, '.'), half = std::string(15, '#') + std::string(15, '.'),
                                      full(30, '#');
    EXPECT_EQ(err.str(), clear + "[" + empty + "] 0/2 a.exe" +      // a.exe starts
                             clear + "a.exe: warning: w\n" +        // the note, above
                             clear + "[" + empty + "] 0/2 a.exe" +  // the bar again
                             clear + "[" + half + "] 1/2 a.exe" +   // a.exe done
                             clear + "[" + half + "] 1/2 b.exe" +   // b.exe starts
                             clear + "b.exe: skipped: not a PE32 or PE32+ image\n" + clear + "[" +
                             full + "] 2/2 b.exe" + clear + "summary\n");
}
