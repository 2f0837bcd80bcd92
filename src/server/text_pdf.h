// The text of a PDF file's pages, read by the outside program pdftotext (poppler-utils) in a
// child process: the pages in order, each followed by one space. The child gets a time limit
// and its output a cap; what it printed before either ends it is kept. A file it cannot read
// gives no text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

struct TPdfTextLimits {
    unsigned TimeoutMs = 20000;            // the child is killed after this
    std::size_t MaxTextBytes = 32u << 20;  // and once it has printed this much
};

// What became of a reading.
enum class TPdfTextResult {
    Done,        // the program read the whole file
    Failed,      // it could not read the file (Text holds what it printed, usually nothing)
    TimedOut,    // killed at the time limit (Text holds what came before)
    Truncated,   // killed at the output cap (Text holds the capped text)
    NotStarted,  // the program could not be started (not installed)
};

// Reads the pages of the PDF file at SystemPath (a native path).
TPdfTextResult PdfFileText(const std::string& SystemPath, std::string& Text,
                           const TPdfTextLimits& Limits = {});
// The same for PDF bytes in memory (handed to the program through a private temporary file).
TPdfTextResult PdfBytesText(std::string_view Bytes, std::string& Text,
                            const TPdfTextLimits& Limits = {});

}  // namespace tw
