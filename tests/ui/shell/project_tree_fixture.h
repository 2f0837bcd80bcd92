// Small project trees for the tree tests: folders and projects made by caption, the store's
// top-level folders laid out from a short text, and a fixture holding the tree model under Qt's
// model tester (every change the model reports is checked).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_tree_model.h"

namespace tw::treetest {

inline std::unique_ptr<TDContainer> Folder(const std::string& Caption, const std::string& Dir = "") {
    auto F = std::make_unique<TDContainer>();
    F->Caption = Caption;
    F->Dir = Dir;
    return F;
}

// A project whose URL text is Url, or "http://<Caption>/" when Url is empty.
inline std::unique_ptr<TDClass> Project(const std::string& Caption, const std::string& Url = "") {
    auto P = std::make_unique<TDClass>();
    P->Caption = Caption;
    P->SetUrl(Url.empty() ? "http://" + Caption + "/" : Url);
    return P;
}

class ProjectTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override {
        Tester.reset();
        Model.reset();
        ResetEngineGlobals();
    }

    // Appends top-level folders to the store from Layout and makes the model over them. A name
    // followed by "(...)" is a folder holding what the brackets hold, any other name is a
    // project; names are parted by blanks: "Sites(a b Sub(c)) Other()".
    void BuildTree(std::string_view Layout) {
        Tester.reset();
        Model.reset();
        std::size_t At = 0;
        while (auto F = ReadNode(Layout, At)) {
            EXPECT_EQ(F->Kind, nkFolder) << "a project cannot stand at the top";
            RootFolders().push_back(std::unique_ptr<TDContainer>(static_cast<TDContainer*>(F.release())));
        }
        MakeModel();
    }
    void MakeModel() {
        Model = std::make_unique<TProjectTreeModel>();
        Tester = std::make_unique<QAbstractItemModelTester>(
            Model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The first node in tree order with Caption, or null.
    TQBClass* Node(const std::string& Caption) const {
        for (std::size_t I = 0; I < Model->NodeCount(); ++I)
            if (Model->NodeAt(std::int64_t(I))->Caption == Caption) return Model->NodeAt(std::int64_t(I));
        return nullptr;
    }
    TDContainer* FolderNode(const std::string& Caption) const {
        TQBClass* O = Node(Caption);
        return O && O->Kind == nkFolder ? static_cast<TDContainer*>(O) : nullptr;
    }
    std::string CaptionAt(std::int64_t N) const {
        TQBClass* O = Model->NodeAt(N);
        return O ? O->Caption : "<none>";
    }
    // The tree in order, each caption after one dot per level: "Sites .a .Sub ..c Other ".
    std::string Shape() const {
        std::string S;
        for (std::size_t I = 0; I < Model->NodeCount(); ++I) {
            TQBClass* O = Model->NodeAt(std::int64_t(I));
            int Depth = 0;
            for (TDContainer* P = Model->ParentOf(O); P; P = Model->ParentOf(P)) ++Depth;
            S += std::string(std::size_t(Depth), '.') + O->Caption + " ";
        }
        return S;
    }

    std::unique_ptr<TProjectTreeModel> Model;
    std::unique_ptr<QAbstractItemModelTester> Tester;

private:
    static std::unique_ptr<TQBClass> ReadNode(std::string_view Layout, std::size_t& At) {
        while (At < Layout.size() && Layout[At] == ' ') ++At;
        const std::size_t Start = At;
        while (At < Layout.size() && Layout[At] != ' ' && Layout[At] != '(' && Layout[At] != ')') ++At;
        const std::string Name(Layout.substr(Start, At - Start));
        if (Name.empty()) return nullptr;
        if (At >= Layout.size() || Layout[At] != '(') return Project(Name);
        ++At;
        auto F = Folder(Name);
        while (auto Child = ReadNode(Layout, At)) F->AddChild(std::move(Child));
        EXPECT_TRUE(At < Layout.size() && Layout[At] == ')') << "unclosed folder " << Name;
        if (At < Layout.size()) ++At;
        return F;
    }
};

}  // namespace tw::treetest
