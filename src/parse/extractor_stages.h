// Installs the extractors of non-HTML content into the parse step's stages (keeping every
// other stage already installed).
//
// InstallBinaryExtractorStages: Java class files, QuickTime reference movies, station files and
// SWF movies, whose links are handed on as new records. InstallTextExtractorStages: style
// sheets, playlists, reference lists, metalink, tables of contents, Authorware maps, DMB
// projects, ".url" files and PDF files, whose links go through the link scanner and are
// rewritten in the saved copy.
#pragma once

namespace tw {

void InstallBinaryExtractorStages();
void InstallTextExtractorStages();
// Wraps the installed tag walk so that each parse captures its forms (install after the walk).
void InstallFormCapture();

struct ParseState;
// The title element [Tag, End) of the page being walked (End: where its end tag starts): a
// non-empty title goes to the record's title notice.
void ReportPageTitle(ParseState& State, const char* Tag, const char* End);

}  // namespace tw
