// A small VBScript interpreter for the server's script pages (the files of "Templates7").
//
// It runs what those pages use: Dim, assignment (and Set), expressions with VBScript's
// operators and precedence, If/ElseIf/Else (block and one-line), For/Next with Step,
// Do/Loop with While or Until at either end, Function and Sub with ByVal arguments, Exit,
// calls of host objects' members ("Response.Write x"), a few built-in functions (Len, Mid,
// InStr, Replace, UCase, CStr, CLng, ...), "'" and Rem comments, ":" and " _" lines.
//
// Every page's script is outside the program only in the sense that it is a data file: its
// inputs (the query and the posted form) reach it as values (RequestStr, request(name)),
// never as code. Still, each run is bounded: kMaxSteps statements and expression steps (fewer
// where the engine is made with a lower bound), kMaxOutputBytes of output and strings,
// kMaxCallDepth nested calls. An error stops the block
// and its message becomes the block's result.
//
// Host objects are reached through TScriptHost, which the page supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::web {

inline constexpr std::int64_t kMaxSteps = 2'000'000;
inline constexpr std::size_t kMaxOutputBytes = 8u << 20;
inline constexpr int kMaxCallDepth = 64;

// An object handed to a script: a kind the host knows and an id within it.
struct TScriptObject {
    int Kind = 0;
    std::uint64_t Id = 0;
    friend bool operator==(const TScriptObject&, const TScriptObject&) = default;
};

struct TScriptEmpty {};
struct TScriptNull {};
// A script value: Empty, Null, Boolean, whole number, floating number, text or object.
using TScriptValue =
    std::variant<TScriptEmpty, TScriptNull, bool, std::int64_t, double, std::string, TScriptObject>;

// The failure of a script: its message is shown in place of the block.
struct EScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string ScriptToText(const TScriptValue& V);

// What the interpreter asks of the page: the objects by name, and calls of their members.
class TScriptHost {
public:
    virtual ~TScriptHost() = default;
    // The object a global name stands for ("Response", "Folders"); false for other names.
    virtual bool GlobalObject(std::string_view Name, TScriptObject& Out) = 0;
    // Calls Member of Object (Put: a property assignment with the value as last argument).
    // Raises EScriptError for an unknown member or bad arguments.
    virtual TScriptValue CallMember(const TScriptObject& Object, std::string_view Member,
                                    const std::vector<TScriptValue>& Args, bool Put) = 0;
    // The value of request(Name).
    virtual std::string RequestValue(std::string_view Name) = 0;
};

class TScriptEngine {
public:
    // MaxSteps bounds each run's statements and expression steps.
    explicit TScriptEngine(TScriptHost& Host, std::int64_t MaxSteps = kMaxSteps);
    ~TScriptEngine();
    TScriptEngine(const TScriptEngine&) = delete;
    TScriptEngine& operator=(const TScriptEngine&) = delete;

    // Sets a global variable (RequestStr).
    void SetGlobal(std::string_view Name, TScriptValue Value);

    // Runs one block: code beginning "=" is an expression whose value, as text, is the answer;
    // anything else runs as statements and answers an empty text. An error answers its message
    // (and sets *Failed). Functions and variables stay for the next block.
    std::string Run(std::string_view Code, bool* Failed = nullptr);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::web
