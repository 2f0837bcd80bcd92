// Shared fixture of the parse-step tests: a project with a download folder and a private data
// folder, stages that record what reaches them, and a helper that runs one parse step over
// given bytes.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "parse/html_walk.h"
#include "parse/parse_files.h"
#include "parse/parse_step.h"
#include "parse/video_player.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"

namespace h22test {

using namespace tw;

inline std::string Internal(const std::filesystem::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

// In packed by zlib: window bits 31 give gzip, 15 a zlib stream, -15 raw deflate.
inline std::string Packed(const std::string& In, int WindowBits) {
    z_stream Z{};
    deflateInit2(&Z, 9, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY);
    std::string Out(deflateBound(&Z, uLong(In.size())) + 64, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
    Z.avail_in = uInt(In.size());
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = uInt(Out.size());
    deflate(&Z, Z_FINISH);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    return Out;
}

// The program's own stages with the real tag walk, whose accepted links go to Into.
inline TParseStages CollectingWalkStages(std::vector<TGetRecPtr>& Into) {
    TParseStages S = DefaultParseStages();
    S.TagWalk = [&Into](ParseState& St) {
        LinkContext(St).Collect = &Into;
        HtmlTagWalk(St);
    };
    return S;
}

class ParseStepFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        RegisterGetRecStreamClass();
        SetDataDir(Data.str());
        SetDiskFreeProbe(nullptr);
        SetParseTextLimit(0);
        auto Folder = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = 5;
        P->Caption = "Pages";
        P->DownloadDir = Internal(Download.path()) + "\\";
        Project = P.get();
        Folder->AddChild(std::move(P));
        RootFolders().push_back(std::move(Folder));
        InstallRecordingStages();
    }
    void TearDown() override {
        SetParseStages({});
        SetDiskFreeProbe(nullptr);
        SetParseTextLimit(0);
        ResetEngineGlobals();
    }

    // Stages that note their names; found links are kept.
    void InstallRecordingStages(TParseStages S = {}) {
        auto Note = [this](const char* Name) {
            return [this, Name](ParseState&) { Stages.push_back(Name); };
        };
        if (!S.ScanJavaClass) S.ScanJavaClass = Note("java");
        if (!S.ExtractSwfLinks) S.ExtractSwfLinks = Note("swf");
        if (!S.ExtractPdfLinks) S.ExtractPdfLinks = Note("pdf");
        if (!S.ExtractCssLinks) S.ExtractCssLinks = Note("css");
        if (!S.ApplySiteScriptRules) S.ApplySiteScriptRules = Note("script");
        if (!S.TagWalk) S.TagWalk = Note("walk");
        if (!S.ExtractAsxLinks) S.ExtractAsxLinks = Note("asx");
        S.AddFoundLink = [this](ParseState&, TGetRecPtr Rec) { Links.push_back(Rec->URL); };
        SetParseStages(std::move(S));
    }

    // A record for Name (relative to the download folder) with the given type.
    std::unique_ptr<TGetRec> Rec(const std::string& Name, const std::string& Mime,
                                 const std::string& Url = "http://example.com/page") {
        auto R = std::make_unique<TGetRec>();
        R->URL = Url;
        R->Project = Project;
        R->MIMEType = Mime;
        R->Path = Internal(Download.path());
        R->RFile = Name;
        R->FName = R->Path + "\\" + Name;
        return R;
    }

    // Writes Bytes to a source file and parses it into the record's FName.
    TParseOutcome Parse(TGetRec& R, const std::string& Bytes, bool Writable = true) {
        const std::string Src = Internal(Temp.path()) + "\\src" + std::to_string(++Serial);
        twtest::WriteFileBytes(Temp.path() / ("src" + std::to_string(Serial)), Bytes);
        TParseCall C;
        C.SourceFile = Src;
        C.TargetFile = R.FName;
        C.Writable = Writable;
        return ProcessDownloadedFile(R, C);
    }

    std::string Target(const TGetRec& R) { return LoadFileToStr(R.FName); }

    twtest::TempDir Data, Download, Temp;
    TDClass* Project = nullptr;
    std::vector<std::string> Stages, Links;
    int Serial = 0;
};

// The parse step with the video player substitution and the video page finder installed.
class VideoStageFixture : public ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        TParseStages S;
        S.VideoPlayerSubstitution = VideoPlayerSubstitution;
        S.FindVideoDownloadUrl = VideoPageMediaUrl;
        InstallRecordingStages(std::move(S));
    }
};

}  // namespace h22test
