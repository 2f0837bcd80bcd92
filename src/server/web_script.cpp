/*
 * Runs scripts in a Basic-style language by walking their syntax tree. Run drops HTML comment
 * lines, Tokenize cuts the text into tokens, TParser builds the tree and Impl evaluates it,
 * reaching the outside through the TScriptHost it was given. A block starting with "=" is one
 * expression whose text is the result; other blocks are executed as statements. Globals and
 * functions live in Impl and carry over from one Run to the next, while the step count starts
 * afresh. Errors in the script are thrown by Fail at whatever stage and turned into the returned
 * message by Run.
 */
#include "server/web_script.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "foundation/datetime.h"
#include "foundation/strsearch.h"

namespace tw::web {

namespace {

// ---- Tokens ---------------------------------------------------------------------------------

enum class TTok {
    End,      // end of the code
    Newline,  // a line end or ":" (statement separator)
    Name,     // identifier or keyword (case kept; compared without case)
    Number,
    String,
    Op,       // operator or punctuation: + - * / \ ^ & = <> < > <= >= ( ) , .
};

struct TToken {
    TTok Kind = TTok::End;
    std::string Text;    // the name, the operator, the string's value
    double Number = 0;
    bool IsInteger = true;
    bool SpaceBefore = false;  // blank before the token (tells "f (x)" from "f(x)")
    int Line = 1;
};

bool IsNameStart(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; }
bool IsNameChar(char C) { return IsNameStart(C) || (C >= '0' && C <= '9'); }

std::string Lower(std::string_view S) { return LowerAscii(S); }

// The single place where EScriptError is thrown, so each script error carries its line in the same
// form. Being noreturn, it may end a branch of a value-returning function without a return
// statement.
[[noreturn]] void Fail(int Line, std::string_view Message) {
    throw EScriptError("Script error in line " + std::to_string(Line) + ": " + std::string(Message));
}

// The result has at least one token, because End is pushed last whatever the input. Peek and Next
// in the parser rely on that: they compute t_.size() - 1, which would wrap on an empty list.
std::vector<TToken> Tokenize(std::string_view Code) {
    std::vector<TToken> Out;
    int Line = 1;
    std::size_t I = 0;
    // Remembers a blank until the next token is pushed; Push copies it into SpaceBefore and clears
    // it. The parser needs it to tell a call's argument list from a parenthesized first argument.
    bool Space = false;
    auto Push = [&](TToken T) {
        T.SpaceBefore = Space;
        T.Line = Line;
        Space = false;
        Out.push_back(std::move(T));
    };
    while (I < Code.size()) {
        const char C = Code[I];
        if (C == ' ' || C == '\t' || C == '\r') {
            Space = true;
            ++I;
            continue;
        }
        if (C == '\n' || C == ':') {
            // Pushed before the line count goes up, so a separator carries the number of the line
            // it ends. The character is kept as text because a one-line If goes on after ":" but
            // stops at a line end.
            Push({TTok::Newline, std::string(1, C)});
            if (C == '\n') ++Line;
            ++I;
            continue;
        }
        // The line end itself is left unread, so the next round still makes a separator of it.
        if (C == '\'') {  // comment to the end of the line
            while (I < Code.size() && Code[I] != '\n') ++I;
            continue;
        }
        // Needs a blank before the underscore and the line end right after it. Otherwise the
        // underscore falls through to the name branch below and starts an identifier such as _x.
        if (C == '_' && (I + 1 >= Code.size() || Code[I + 1] == '\r' || Code[I + 1] == '\n') &&
            Space) {
            // Line continuation: the line end that follows is no separator.
            ++I;
            while (I < Code.size() && Code[I] != '\n') ++I;
            // Steps over the line end without pushing a token, yet still counts the line, so error
            // messages after a continued line name the right one.
            if (I < Code.size()) {
                ++I;
                ++Line;
            }
            Space = true;
            continue;
        }
        if (C == '"') {
            std::string S;
            ++I;
            for (;;) {
                // A string may not run over a line end; a missing closing quote is reported on its
                // own line instead of swallowing the code below it.
                if (I >= Code.size() || Code[I] == '\n') Fail(Line, "Unterminated string constant");
                if (Code[I] == '"') {
                    // Two quotes in a row stand for one inside the text: "a""b" yields a"b. The
                    // bound is tested first, because the closing quote may be the last character
                    // of the code.
                    if (I + 1 < Code.size() && Code[I + 1] == '"') {
                        S += '"';
                        I += 2;
                        continue;
                    }
                    ++I;
                    break;
                }
                S += Code[I++];
            }
            Push({TTok::String, std::move(S)});
            continue;
        }
        // A dot starts a number only when a digit follows, as in .5; otherwise it falls through to
        // the operators and serves as the member dot.
        if ((C >= '0' && C <= '9') || (C == '.' && I + 1 < Code.size() && Code[I + 1] >= '0' && Code[I + 1] <= '9')) {
            std::size_t E = I;
            bool Real = false;
            while (E < Code.size() && ((Code[E] >= '0' && Code[E] <= '9') || Code[E] == '.')) {
                Real = Real || Code[E] == '.';
                ++E;
            }
            if (E < Code.size() && (Code[E] == 'e' || Code[E] == 'E')) {
                // F looks ahead while E stays put, so the letter is taken only when digits follow
                // it. "3e5" is the number 300000, but "3else" is 3 followed by the word else.
                std::size_t F = E + 1;
                if (F < Code.size() && (Code[F] == '+' || Code[F] == '-')) ++F;
                if (F < Code.size() && Code[F] >= '0' && Code[F] <= '9') {
                    Real = true;
                    E = F;
                    while (E < Code.size() && Code[E] >= '0' && Code[E] <= '9') ++E;
                }
            }
            TToken T{TTok::Number, std::string(Code.substr(I, E - I))};
            T.Number = std::strtod(T.Text.c_str(), nullptr);
            // The bound lies just under the largest std::int64_t (about 9.22e18), so the
            // conversion in ParsePostfix cannot overflow. A dot or an exponent makes the number a
            // double even when its value is whole.
            T.IsInteger = !Real && T.Number <= 9.2e18;
            Push(std::move(T));
            I = E;
            continue;
        }
        if (C == '&' && I + 1 < Code.size() && (Code[I + 1] == 'H' || Code[I + 1] == 'h')) {
            std::size_t E = I + 2;
            std::int64_t V = 0;
            while (E < Code.size() && std::isxdigit(static_cast<unsigned char>(Code[E])) && E - I < 18) {
                V = V * 16 + (std::isdigit(static_cast<unsigned char>(Code[E]))
                                  ? Code[E] - '0'
                                  : (std::tolower(static_cast<unsigned char>(Code[E])) - 'a' + 10));
                ++E;
            }
            if (E == I + 2) Fail(Line, "Expected hexadecimal digits");
            TToken T{TTok::Number, std::string(Code.substr(I, E - I))};
            T.Number = double(V);
            Push(std::move(T));
            I = E;
            continue;
        }
        if (IsNameStart(C)) {
            std::size_t E = I;
            while (E < Code.size() && IsNameChar(Code[E])) ++E;
            std::string Name(Code.substr(I, E - I));
            I = E;
            // Compared as a whole name, so an identifier like "remark" is not mistaken for a
            // comment.
            if (Lower(Name) == "rem") {
                while (I < Code.size() && Code[I] != '\n') ++I;
                continue;
            }
            Push({TTok::Name, std::move(Name)});
            continue;
        }
        if (C == '<' || C == '>') {
            std::string Op(1, C);
            // Takes the longer operator first: "<>" must become one token, since "<" followed by
            // ">" would be a syntax error in the parser.
            if (I + 1 < Code.size() && (Code[I + 1] == '=' || (C == '<' && Code[I + 1] == '>')))
                Op += Code[I + 1];
            I += Op.size();
            Push({TTok::Op, Op});
            continue;
        }
        if (std::string_view("+-*/\\^&=(),.").find(C) != std::string_view::npos) {
            Push({TTok::Op, std::string(1, C)});
            ++I;
            continue;
        }
        Fail(Line, std::string("Invalid character '") + C + "'");
    }
    Push({TTok::End, {}});
    return Out;
}

// ---- Syntax tree ----------------------------------------------------------------------------

struct TExpr;
using TExprPtr = std::unique_ptr<TExpr>;

// K decides which fields mean anything. Names are kept twice: LowerId for lookups without regard
// to case, Id as written for the host and for error messages.
struct TExpr {
    enum Kind { Literal, Name, Member, Unary, Binary } K = Literal;
    TScriptValue Value;          // Literal
    std::string Id;              // Name / Member: the name (lower case in LowerId)
    std::string LowerId;
    TExprPtr Object;             // Member: the object
    std::vector<TExprPtr> Args;  // Name / Member: the arguments
    bool HasArgs = false;        // Name / Member: "(...)" was written
    std::string Op;              // Unary / Binary: the operator, lower case
    TExprPtr Left, Right;
    int Line = 0;
};

struct TStmt;
using TBlock = std::vector<std::unique_ptr<TStmt>>;

// One record for every kind of statement, with the fields used according to K. Two forms have no
// kind of their own: While ... Wend is stored as a Do with PreKind 1, and Const as an If around a
// Dim and its assignments.
struct TStmt {
    enum Kind { Dim, Assign, Call, If, For, Do, Exit } K = Call;
    int Line = 0;
    std::vector<std::string> Names;    // Dim
    TExprPtr Target, Value;            // Assign (Target: a Name or Member), Call (Value)
    bool IsSet = false;
    std::vector<TExprPtr> Conditions;  // If: one per branch
    std::vector<TBlock> Branches;      // If: one per condition, then the Else block if any
    std::string Var;                   // For
    TExprPtr From, To, Step;           // For
    TBlock Body;                       // For, Do
    int PreKind = 0, PostKind = 0;     // Do: 0 none, 1 While, 2 Until
    TExprPtr PreCond, PostCond;
    std::string ExitWhat;              // Exit: "for", "do", "function", "sub"
};

// Kept apart from the statement tree, because a definition is not a step of the program. Name is
// lower case too and serves as the key for calls and as the name of the result variable.
struct TFunction {
    std::string Name;
    bool IsSub = false;
    std::vector<std::string> Params;  // lower case
    TBlock Body;
};

// ---- Parser ---------------------------------------------------------------------------------

// Deepest nesting of expressions and blocks the parser follows (the walk is recursive).
constexpr int kMaxNesting = 100;

// Recursive descent over the finished token list, looking one token ahead. Statements come back as
// a tree, while function definitions are appended to the list given by the caller and so outlive
// the parser.
class TParser {
public:
    TParser(std::vector<TToken> Tokens, std::vector<std::unique_ptr<TFunction>>& Functions)
        : t_(std::move(Tokens)), functions_(Functions) {}

    TBlock ParseProgram() {
        // Without closing words the block ends at the End token or by an error.
        TBlock B = ParseBlock({});
        if (Peek().Kind != TTok::End) Fail(Peek().Line, "Expected end of statement");
        return B;
    }

    TExprPtr ParseStandaloneExpression() {
        // Line ends around the expression are allowed, but a second expression or statement after
        // it is an error.
        SkipNewlines();
        TExprPtr E = ParseExpr();
        SkipNewlines();
        if (Peek().Kind != TTok::End) Fail(Peek().Line, "Expected end of statement");
        return E;
    }

private:
    // Counts one level of nesting for the life of the object.
    struct TNest {
        TParser& P;
        explicit TNest(TParser& Parser) : P(Parser) {
            // Parentheses cost two levels a pair, one in ParseBinary and one in ParseUnary. When
            // this throws, the destructor does not run and the count stays one too high, which is
            // harmless because the parser is given up with the exception.
            if (++P.depth_ > kMaxNesting) Fail(P.Peek().Line, "The script is nested too deeply");
        }
        ~TNest() { --P.depth_; }
    };

    const TToken& Peek(std::size_t Ahead = 0) const {
        // Held at the last token, so looking past the end gives End again instead of reading
        // outside the list.
        const std::size_t I = std::min(p_ + Ahead, t_.size() - 1);
        return t_[I];
    }
    // Answers the token it steps over. The reference stays valid after the step because t_ is not
    // changed once the parser is built; callers rely on this when they read T.Text or T.Line
    // afterwards. At End it stays where it is.
    const TToken& Next() {
        const TToken& T = Peek();
        if (p_ < t_.size() - 1) ++p_;
        return T;
    }
    bool IsWord(const TToken& T, std::string_view LowerWord) const {
        // Keywords are recognized only among Name tokens, so the string "then" is not taken for
        // the keyword. The word given must already be lower case.
        return T.Kind == TTok::Name && Lower(T.Text) == LowerWord;
    }
    bool IsOp(const TToken& T, std::string_view Op) const { return T.Kind == TTok::Op && T.Text == Op; }
    bool AcceptWord(std::string_view W) {
        if (!IsWord(Peek(), W)) return false;
        Next();
        return true;
    }
    bool AcceptOp(std::string_view Op) {
        if (!IsOp(Peek(), Op)) return false;
        Next();
        return true;
    }
    void ExpectWord(std::string_view W) {
        if (!AcceptWord(W)) Fail(Peek().Line, "Expected '" + std::string(W) + "'");
    }
    void ExpectOp(std::string_view Op) {
        if (!AcceptOp(Op)) Fail(Peek().Line, "Expected '" + std::string(Op) + "'");
    }
    std::string ExpectName() {
        if (Peek().Kind != TTok::Name) Fail(Peek().Line, "Expected identifier");
        return Next().Text;
    }
    void SkipNewlines() {
        while (Peek().Kind == TTok::Newline) Next();
    }
    // Else and ElseIf count as an end because of the one-line form: in "If a Then f Else g" the
    // call of f must stop before Else and not read it as an argument.
    bool AtStatementEnd() const {
        const TToken& T = Peek();
        return T.Kind == TTok::Newline || T.Kind == TTok::End || IsWord(T, "else") ||
               IsWord(T, "elseif");
    }
    void EndStatement() {
        // Consumes one separator; further empty lines are left to SkipNewlines in ParseBlock. End
        // is accepted but not consumed, so the last statement needs no line end.
        if (Peek().Kind == TTok::Newline) {
            Next();
            return;
        }
        if (Peek().Kind == TTok::End) return;
        Fail(Peek().Line, "Expected end of statement");
    }

    // Statements until one of the closing words (checked at the start of a statement).
    TBlock ParseBlock(const std::vector<std::string_view>& Closers) {
        TNest Nest(*this);
        TBlock B;
        for (;;) {
            SkipNewlines();
            const TToken& T = Peek();
            if (T.Kind == TTok::End) {
                // The code ran out inside an open block. The message names the last closing word
                // of the list, "end" for an If and "next" for a For.
                if (!Closers.empty()) Fail(T.Line, "Expected '" + std::string(Closers.back()) + "'");
                return B;
            }
            // The closing word is left unread, since the caller decides what must follow: an If
            // may find elseif, else or end here, and a function expects "end" and then its own
            // kind.
            for (std::string_view C : Closers)
                if (IsWord(T, C)) return B;
            // A null answer means that nothing is to be executed, as for Option Explicit or a
            // function definition.
            if (auto S = ParseStatement(false)) B.push_back(std::move(S));
        }
    }

    // InlineIf is true for a statement inside a one-line If. Such a statement leaves its line end
    // unread, because the If that holds it reads that line end once for the whole line.
    std::unique_ptr<TStmt> ParseStatement(bool InlineIf) {
        const TToken& T = Peek();
        const int Line = T.Line;
        auto S = std::make_unique<TStmt>();
        S->Line = Line;
        if (T.Kind != TTok::Name) Fail(Line, "Expected statement");
        const std::string W = Lower(T.Text);
        if (W == "option") {  // "Option Explicit": nothing to do
            Next();
            ExpectWord("explicit");
            if (!InlineIf) EndStatement();
            return nullptr;
        }
        if (W == "dim" || W == "private" || W == "public" || W == "const") {
            Next();
            S->K = TStmt::Dim;
            do {
                // Stored in lower case because the variable maps are keyed that way.
                S->Names.push_back(Lower(ExpectName()));
                if (W == "const") {
                    // "Const a = 1": a Dim and an assignment in one.
                    ExpectOp("=");
                    // The assignments wait in constAssigns_ until the name list is complete.
                    // "Const a = 1, b = 2" ends up as Dim a, b, then a = 1, then b = 2.
                    auto A = std::make_unique<TStmt>();
                    A->K = TStmt::Assign;
                    A->Line = Line;
                    A->Target = MakeName(S->Names.back(), Line);
                    A->Value = ParseExpr();
                    constAssigns_.push_back(std::move(A));
                }
            } while (AcceptOp(","));
            if (W == "const") {
                // Returned as an If with one always-true branch holding the Dim and assignments.
                auto Wrap = std::make_unique<TStmt>();
                // The wrapper is needed because this method answers one statement, while a Const
                // stands for several. Blocks open no variable scope of their own, so the names
                // declared inside it remain visible after it.
                Wrap->K = TStmt::If;
                Wrap->Line = Line;
                auto True = std::make_unique<TExpr>();
                True->Value = true;
                Wrap->Conditions.push_back(std::move(True));
                TBlock Blk;
                Blk.push_back(std::move(S));
                for (auto& A : constAssigns_) Blk.push_back(std::move(A));
                constAssigns_.clear();
                Wrap->Branches.push_back(std::move(Blk));
                if (!InlineIf) EndStatement();
                return Wrap;
            }
            if (!InlineIf) EndStatement();
            return S;
        }
        if (W == "function" || W == "sub") {
            // A definition spans lines up to its End, which cannot fit into a one-line If.
            if (InlineIf) Fail(Line, "Syntax error");
            Next();
            auto F = std::make_unique<TFunction>();
            F->IsSub = W == "sub";
            F->Name = Lower(ExpectName());
            if (AcceptOp("(")) {
                if (!AcceptOp(")")) {
                    do {
                        // Both words are read and dropped. CallFunction gives each parameter its
                        // own variable, so an assignment to a parameter does not reach the
                        // caller's variable.
                        if (AcceptWord("byval") || AcceptWord("byref")) {
                        }
                        F->Params.push_back(Lower(ExpectName()));
                    } while (AcceptOp(","));
                    ExpectOp(")");
                }
            }
            EndStatement();
            // The inner If blocks consume their own "End If", so the "end" that stops this block
            // is the one belonging to the function.
            F->Body = ParseBlock({"end"});
            ExpectWord("end");
            // W is the opening word, so a Sub must close with End Sub and a Function with End
            // Function.
            ExpectWord(W);
            EndStatement();
            // Added only after the whole definition was read. Nothing is executed at this place in
            // the program: Parse registers the functions before the block runs, so a call may
            // stand above the definition.
            functions_.push_back(std::move(F));
            return nullptr;
        }
        if (W == "if") {
            Next();
            S->K = TStmt::If;
            S->Conditions.push_back(ParseExpr());
            ExpectWord("then");
            // What follows Then chooses the form. Anything but a separator or the end of the code
            // means the one-line If, which has no End If.
            if (Peek().Kind != TTok::Newline && Peek().Kind != TTok::End) {
                // One-line If: statements up to the line end, an Else part on the same line.
                TBlock Then;
                ParseInlineStatements(Then);
                S->Branches.push_back(std::move(Then));
                if (AcceptWord("else")) {
                    TBlock Else;
                    ParseInlineStatements(Else);
                    S->Branches.push_back(std::move(Else));
                }
                if (!InlineIf) EndStatement();
                return S;
            }
            // The block stops at whichever of the three words comes first, and the loop below
            // consumes that word. After Else just "end" closes the block, so an ElseIf behind an
            // Else is refused by ParsePostfix as a reserved word.
            S->Branches.push_back(ParseBlock({"elseif", "else", "end"}));
            for (;;) {
                if (AcceptWord("elseif")) {
                    S->Conditions.push_back(ParseExpr());
                    ExpectWord("then");
                    S->Branches.push_back(ParseBlock({"elseif", "else", "end"}));
                } else if (AcceptWord("else")) {
                    S->Branches.push_back(ParseBlock({"end"}));
                } else {
                    break;
                }
            }
            ExpectWord("end");
            ExpectWord("if");
            if (!InlineIf) EndStatement();
            return S;
        }
        if (W == "for") {
            Next();
            if (IsWord(Peek(), "each")) Fail(Line, "For Each is not supported");
            S->K = TStmt::For;
            S->Var = Lower(ExpectName());
            ExpectOp("=");
            S->From = ParseExpr();
            ExpectWord("to");
            S->To = ParseExpr();
            // Step stays null when it is not written, which Exec reads as 1.
            if (AcceptWord("step")) S->Step = ParseExpr();
            EndStatement();
            S->Body = ParseBlock({"next"});
            ExpectWord("next");
            // The name after Next is read over and not compared with the loop's variable.
            if (Peek().Kind == TTok::Name && !AtStatementEnd()) Next();  // "Next i"
            if (!InlineIf) EndStatement();
            return S;
        }
        if (W == "do") {
            Next();
            S->K = TStmt::Do;
            if (AcceptWord("while")) {
                S->PreKind = 1;
                S->PreCond = ParseExpr();
            } else if (AcceptWord("until")) {
                S->PreKind = 2;
                S->PreCond = ParseExpr();
            }
            EndStatement();
            S->Body = ParseBlock({"loop"});
            ExpectWord("loop");
            // A condition may stand at the top, at the bottom, at both ends or at neither. Without
            // one, the loop ends through Exit, an error or the step limit.
            if (AcceptWord("while")) {
                S->PostKind = 1;
                S->PostCond = ParseExpr();
            } else if (AcceptWord("until")) {
                S->PostKind = 2;
                S->PostCond = ParseExpr();
            }
            if (!InlineIf) EndStatement();
            return S;
        }
        if (W == "while") {  // While ... Wend
            Next();
            S->K = TStmt::Do;
            S->PreKind = 1;
            S->PreCond = ParseExpr();
            EndStatement();
            S->Body = ParseBlock({"wend"});
            ExpectWord("wend");
            if (!InlineIf) EndStatement();
            return S;
        }
        if (W == "exit") {
            Next();
            S->K = TStmt::Exit;
            S->ExitWhat = Lower(ExpectName());
            if (S->ExitWhat != "for" && S->ExitWhat != "do" && S->ExitWhat != "function" &&
                S->ExitWhat != "sub")
                Fail(Line, "Syntax error");
            if (!InlineIf) EndStatement();
            return S;
        }
        if (W == "call") {
            Next();
            S->K = TStmt::Call;
            // Without StatementStart a blank before the parenthesis makes no difference, so "Call
            // f (x)" and "Call f(x)" both pass x as an argument list.
            S->Value = ParsePostfix();
            if (!InlineIf) EndStatement();
            return S;
        }
        bool IsSet = false;
        if (W == "set") {
            Next();
            IsSet = true;
        }
        // An assignment or a call: a name with members, then "=" or arguments.
        TExprPtr Target = ParsePostfix(/*StatementStart=*/true);
        // ParsePostfix stops before any operator, so this "=" is the assignment and later ones are
        // comparisons: "a = b = c" stores in a whether b equals c.
        if (AcceptOp("=")) {
            S->K = TStmt::Assign;
            S->IsSet = IsSet;
            if (Target->K != TExpr::Name && Target->K != TExpr::Member) Fail(Line, "Illegal assignment");
            S->Target = std::move(Target);
            S->Value = ParseExpr();
            if (!InlineIf) EndStatement();
            return S;
        }
        if (IsSet) Fail(Line, "Expected '='");
        if (Target->K != TExpr::Name && Target->K != TExpr::Member) Fail(Line, "Expected statement");
        if (!AtStatementEnd()) {
            // "Response.Write x, y" or "f (a) & b": the arguments without parentheses.
            if (Target->HasArgs) Fail(Line, "Expected end of statement");
            do {
                Target->Args.push_back(ParseExpr());
            } while (AcceptOp(","));
            // Marks the arguments as written although no parentheses were there. Without it
            // EvalName could take the name for a plain variable and drop them.
            Target->HasArgs = true;
        }
        S->K = TStmt::Call;
        S->Value = std::move(Target);
        if (!InlineIf) EndStatement();
        return S;
    }

    void ParseInlineStatements(TBlock& B) {
        for (;;) {
            if (auto S = ParseStatement(true)) B.push_back(std::move(S));
            // Goes on after ":" only. A real line end stays unread and ends the one-line If, in
            // "If a Then x = 1 : y = 2" after the second assignment.
            if (Peek().Kind == TTok::Newline && Peek().Text == ":") {
                Next();
                continue;
            }
            break;
        }
    }

    static TExprPtr MakeName(std::string Id, int Line) {
        auto E = std::make_unique<TExpr>();
        E->K = TExpr::Name;
        // Made before the next line moves Id away.
        E->LowerId = Lower(Id);
        E->Id = std::move(Id);
        E->Line = Line;
        return E;
    }

    // ---- Expressions, lowest precedence first ----
    TExprPtr ParseExpr() { return ParseBinary(0); }

    // Gives the binding strength of a binary operator, higher binding tighter, or -1 when the
    // token is none. Level 6 is left free for Not, which ParseNot places between the comparisons
    // at 7 and And at 5.
    static int LevelOf(const TToken& T, std::string& Op) {
        if (T.Kind == TTok::Name) {
            Op = Lower(T.Text);
            if (Op == "imp") return 1;
            if (Op == "eqv") return 2;
            if (Op == "xor") return 3;
            if (Op == "or") return 4;
            if (Op == "and") return 5;
            if (Op == "is") return 7;
            if (Op == "mod") return 10;
            return -1;
        }
        if (T.Kind != TTok::Op) return -1;
        Op = T.Text;
        if (Op == "=" || Op == "<>" || Op == "<" || Op == ">" || Op == "<=" || Op == ">=") return 7;
        if (Op == "&") return 8;
        if (Op == "+" || Op == "-") return 9;
        if (Op == "\\") return 11;
        if (Op == "*" || Op == "/") return 12;
        return -1;
    }

    // Climbs by precedence: it takes operators of at least MinLevel and leaves looser ones to its
    // caller. In "1 + 2 * 3" the "+" at level 9 reads its right side from level 10, where "*" at
    // 12 is still taken, so the product is formed first.
    TExprPtr ParseBinary(int MinLevel) {
        TNest Nest(*this);
        TExprPtr Left = ParseNot(MinLevel);
        for (;;) {
            std::string Op;
            const int Level = LevelOf(Peek(), Op);
            if (Level < 0 || Level < MinLevel || Level == 6) break;
            const int Line = Next().Line;
            // One level higher than the operator itself, which makes equal operators group from
            // the left: in "10 - 4 - 3" the right side ends at the second minus, and the result is
            // 6 - 3 = 3.
            TExprPtr Right = ParseBinary(Level + 1);
            auto E = std::make_unique<TExpr>();
            E->K = TExpr::Binary;
            E->Op = Op;
            E->Left = std::move(Left);
            E->Right = std::move(Right);
            E->Line = Line;
            Left = std::move(E);
        }
        return Left;
    }

    // "Not" binds looser than the comparisons and tighter than "And".
    TExprPtr ParseNot(int MinLevel) {
        if (IsWord(Peek(), "not") && MinLevel <= 6) {
            const int Line = Next().Line;
            auto E = std::make_unique<TExpr>();
            E->K = TExpr::Unary;
            E->Op = "not";
            // Reads comparisons and anything tighter as the operand. "Not a = b" thus negates the
            // comparison, while "Not a And b" negates a alone.
            E->Left = ParseBinary(7);
            E->Line = Line;
            return E;
        }
        // Reached when Not follows an operator that binds tighter than itself, as in "a = Not b";
        // this is refused, and needs parentheses.
        if (IsWord(Peek(), "not")) Fail(Peek().Line, "Syntax error");
        return ParseUnary();
    }

    // The sign is applied after the power, since the operand goes on through ParsePower: -2 ^ 2 is
    // -(2 ^ 2) = -4. Signs may be repeated, and the nesting count bounds a long row of them.
    TExprPtr ParseUnary() {
        TNest Nest(*this);
        if (IsOp(Peek(), "-") || IsOp(Peek(), "+")) {
            const TToken& T = Next();
            auto E = std::make_unique<TExpr>();
            E->K = TExpr::Unary;
            E->Op = T.Text;
            E->Left = ParseUnary();
            E->Line = T.Line;
            return E;
        }
        return ParsePower();
    }

    TExprPtr ParsePower() {
        TExprPtr Left = ParsePostfix();
        // Powers group from the left: 2 ^ 3 ^ 2 is 8 ^ 2 = 64.
        while (IsOp(Peek(), "^")) {
            const int Line = Next().Line;
            TExprPtr Right;
            // A sign directly after "^" belongs to the exponent, so 2 ^ -1 is 0.5. It covers one
            // primary, and a further "^" applies to the whole result so far.
            if (IsOp(Peek(), "-") || IsOp(Peek(), "+")) {
                const TToken& T = Next();
                Right = std::make_unique<TExpr>();
                Right->K = TExpr::Unary;
                Right->Op = T.Text;
                Right->Left = ParsePostfix();
                Right->Line = T.Line;
            } else {
                Right = ParsePostfix();
            }
            auto E = std::make_unique<TExpr>();
            E->K = TExpr::Binary;
            E->Op = "^";
            E->Left = std::move(Left);
            E->Right = std::move(Right);
            E->Line = Line;
            Left = std::move(E);
        }
        return Left;
    }

    void ParseArgs(TExpr& E) {
        ExpectOp("(");
        // Set even for an empty list, which is how "f()" stays different from the bare name "f" in
        // EvalName.
        E.HasArgs = true;
        if (AcceptOp(")")) return;
        do {
            E.Args.push_back(ParseExpr());
        } while (AcceptOp(","));
        ExpectOp(")");
    }

    // A primary with its members and arguments. At a statement's start, "(" after a blank
    // begins the arguments of a call without parentheses, not an argument list.
    TExprPtr ParsePostfix(bool StatementStart = false) {
        const TToken& T = Peek();
        TExprPtr E;
        if (T.Kind == TTok::Number) {
            Next();
            E = std::make_unique<TExpr>();
            // Decides the type of the literal: 3 becomes a std::int64_t, while 3.0 and numbers too
            // large for one remain doubles.
            if (T.IsInteger && T.Number >= -9.2e18 && T.Number <= 9.2e18)
                E->Value = std::int64_t(T.Number);
            else
                E->Value = T.Number;
            E->Line = T.Line;
            return E;
        }
        if (T.Kind == TTok::String) {
            Next();
            E = std::make_unique<TExpr>();
            E->Value = T.Text;
            E->Line = T.Line;
            return E;
        }
        if (IsOp(T, "(")) {
            Next();
            E = ParseExpr();
            ExpectOp(")");
            return E;
        }
        if (T.Kind != TTok::Name) Fail(T.Line, "Expected expression");
        const std::string W = Lower(T.Text);
        // These words become literals while parsing, so a variable of the same name cannot be
        // read. Empty and Nothing give the same value, which is why "x Is Nothing" also holds for
        // a variable that was not given a value.
        if (W == "true" || W == "false" || W == "empty" || W == "null" || W == "nothing") {
            Next();
            E = std::make_unique<TExpr>();
            if (W == "true") E->Value = true;
            else if (W == "false") E->Value = false;
            else if (W == "null") E->Value = TScriptNull{};
            else E->Value = TScriptEmpty{};
            E->Line = T.Line;
            return E;
        }
        static const char* const kReserved[] = {"then", "else", "elseif", "end", "next", "loop",
                                                "to", "step", "wend", "and", "or", "not", "xor",
                                                "mod", "is", "dim", "if", "for", "do", "while",
                                                "until", "function", "sub", "exit", "set", "call"};
        // Without this check a forgotten operand, as in "If Then", would turn the keyword into a
        // variable name and the error would appear later or not at all.
        for (const char* R : kReserved)
            if (W == R) Fail(T.Line, "Expected expression");
        Next();
        E = MakeName(T.Text, T.Line);
        // At the start of a statement, "f (a) & b" leaves the parenthesis unread here, and
        // ParseStatement then reads "(a) & b" as one argument.
        if (IsOp(Peek(), "(") && !(StatementStart && Peek().SpaceBefore)) ParseArgs(*E);
        while (IsOp(Peek(), ".") && !Peek().SpaceBefore) {
            Next();
            const TToken& M = Peek();
            // Any word is accepted after the dot, reserved ones included, because the check above
            // covers just the first name.
            if (M.Kind != TTok::Name) Fail(M.Line, "Expected identifier");
            Next();
            auto Mem = std::make_unique<TExpr>();
            Mem->K = TExpr::Member;
            Mem->Id = M.Text;
            Mem->LowerId = Lower(M.Text);
            // Each further dot wraps what was read so far: a.b.c is the member c of the member b
            // of a, and Eval works from the inside out.
            Mem->Object = std::move(E);
            Mem->Line = M.Line;
            E = std::move(Mem);
            if (IsOp(Peek(), "(") && !(StatementStart && Peek().SpaceBefore)) ParseArgs(*E);
        }
        return E;
    }

    std::vector<TToken> t_;
    std::size_t p_ = 0;
    int depth_ = 0;
    std::vector<std::unique_ptr<TFunction>>& functions_;
    // Filled and emptied within a single Const statement; the values are expressions and cannot
    // hold another Const.
    std::vector<std::unique_ptr<TStmt>> constAssigns_;
};

}  // namespace

// ---- Values ---------------------------------------------------------------------------------

namespace {

std::string NumberText(double D) {
    if (std::isnan(D)) return "NaN";
    if (std::isinf(D)) return D > 0 ? "Infinity" : "-Infinity";
    char Buf[64];
    // Fifteen significant digits hide the rounding noise of binary fractions: 0.1 + 0.2 prints as
    // 0.3. Trailing zeros go as well, so a double holding 3 prints as "3".
    std::snprintf(Buf, sizeof Buf, "%.15G", D);
    return Buf;
}

// The whole text apart from outer blanks must be a number: " 12 " passes, "12abc" and an empty
// text do not. Out may be overwritten even when the answer is false, so use it only after true.
bool IsNumericText(std::string_view S, double& Out) {
    const std::string_view T = TrimBlanks(S);
    if (T.empty()) return false;
    const std::string Copy(T);
    char* End = nullptr;
    Out = std::strtod(Copy.c_str(), &End);
    // The text "nan" is shut out because strtod reads it as a value that is unequal even to
    // itself.
    return End && *End == '\0' && !std::isnan(Out);
}

}  // namespace

// The cases are positions in the TScriptValue variant, used as bare numbers throughout the
// interpreter: 0 Empty, 1 Null, 2 boolean, 3 integer, 4 double, 5 text, 6 object. Reordering the
// variant would break each of these tests. Objects get a placeholder here, whereas Impl::ToText
// refuses them.
std::string ScriptToText(const TScriptValue& V) {
    switch (V.index()) {
        case 0: return {};
        case 1: return {};
        case 2: return std::get<bool>(V) ? "True" : "False";
        case 3: return std::to_string(std::get<std::int64_t>(V));
        case 4: return NumberText(std::get<double>(V));
        case 5: return std::get<std::string>(V);
        default: return "[object]";
    }
}

// ---- Interpreter ----------------------------------------------------------------------------

struct TScriptEngine::Impl {
    Impl(TScriptHost& H, std::int64_t Max) : Host(H), MaxSteps(Max) {}

    TScriptHost& Host;
    const std::int64_t MaxSteps;
    // Keyed by the lower-case name, as are the function table and the variables of a frame.
    std::unordered_map<std::string, TScriptValue> Globals;
    // Owns the functions of all blocks parsed so far. Functions holds plain pointers into it,
    // which stay good while the vector grows because the objects themselves do not move.
    std::vector<std::unique_ptr<TFunction>> FunctionStore;
    std::unordered_map<std::string, const TFunction*> Functions;
    // Keeps parsed blocks alive, so the reference answered by Parse does not depend on the vector
    // staying in place.
    std::vector<std::unique_ptr<TBlock>> Programs;
    std::int64_t Steps = 0;
    int Depth = 0;

    // The variables of one running call: its parameters, its locals and, for a Function, the
    // result under the function's own name.
    struct TFrame {
        std::unordered_map<std::string, TScriptValue> Vars;
        const TFunction* Fn = nullptr;
    };
    // Points to frames that live on the C++ stack inside CallFunction, the innermost last. An
    // empty list means that top-level code is running.
    std::vector<TFrame*> Frames;

    // How a block ended. Anything but Normal stops the blocks around it one after another until
    // the matching loop or the function call takes it.
    enum class TFlow { Normal, ExitFor, ExitDo, ExitFunction };

    // Called for each statement, each evaluated expression node and each loop round, so even a
    // loop with an empty body and no condition reaches the limit.
    void Step(int Line) {
        if (++Steps > MaxSteps) Fail(Line, "The script ran too long");
    }

    // ---- Conversions ----
    static bool IsNumber(const TScriptValue& V) { return V.index() == 2 || V.index() == 3 || V.index() == 4; }
    // Empty counts as 0 and True as -1, so True + 1 is 0. Text must be numeric as a whole; Null
    // and objects end in a type mismatch.
    double ToDouble(const TScriptValue& V, int Line) {
        switch (V.index()) {
            case 0: return 0;
            case 2: return std::get<bool>(V) ? -1 : 0;
            case 3: return double(std::get<std::int64_t>(V));
            case 4: return std::get<double>(V);
            case 5: {
                double D = 0;
                if (IsNumericText(std::get<std::string>(V), D)) return D;
                Fail(Line, "Type mismatch");
            }
            default: Fail(Line, "Type mismatch");
        }
    }
    std::int64_t ToInt(const TScriptValue& V, int Line) {
        // Answered directly, because the way through a double would lose digits of integers beyond
        // 2^53.
        if (V.index() == 3) return std::get<std::int64_t>(V);
        // With the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5
        // becomes 4.
        const double D = std::nearbyint(ToDouble(V, Line));
        // Written as a negation so that NaN, for which both comparisons are false, is refused too.
        if (!(D >= -9.2e18 && D <= 9.2e18)) Fail(Line, "Overflow");
        return std::int64_t(D);
    }
    bool ToBool(const TScriptValue& V, int Line) {
        switch (V.index()) {
            // Null counts as false, so an If whose comparison involved Null goes on to its Else.
            case 0: case 1: return false;
            case 2: return std::get<bool>(V);
            case 5: {
                // The words true and false are accepted in any case; other text must be numeric,
                // so "0" is false, "2" is true and "abc" is an error.
                const std::string L = LowerAscii(TrimBlanks(std::get<std::string>(V)));
                if (L == "true") return true;
                if (L == "false") return false;
                return ToDouble(V, Line) != 0;
            }
            case 6: Fail(Line, "Type mismatch");
            default: return ToDouble(V, Line) != 0;
        }
    }
    std::string ToText(const TScriptValue& V, int Line) {
        if (V.index() == 6) Fail(Line, "Type mismatch: an object is no text");
        return ScriptToText(V);
    }
    static TScriptValue FromDouble(double D) {
        // Turns whole results back into integers, so 2.5 + 2.5 gives the integer 5. The bound lies
        // just under 2^53 (about 9.007e15), below which a double holds whole numbers exactly.
        if (D == std::nearbyint(D) && std::fabs(D) < 9.0e15) return std::int64_t(D);
        return D;
    }
    std::string CheckedText(std::string S, int Line) {
        // Looks at the finished text. It stops a loop such as s = s & s, which would otherwise
        // double the text with each round.
        if (S.size() > kMaxOutputBytes) Fail(Line, "Out of string space");
        return S;
    }

    // ---- Variables ----
    TScriptValue* FindVar(const std::string& LowerName) {
        // Looks into the innermost call and then the globals. The locals of the calling functions
        // are not visible.
        if (!Frames.empty()) {
            auto& V = Frames.back()->Vars;
            if (auto It = V.find(LowerName); It != V.end()) return &It->second;
        }
        if (auto It = Globals.find(LowerName); It != Globals.end()) return &It->second;
        return nullptr;
    }
    void Declare(const std::string& LowerName) {
        auto& Scope = Frames.empty() ? Globals : Frames.back()->Vars;
        // Leaves an existing value alone, so a Dim that runs again inside a loop does not reset
        // its variable.
        Scope.try_emplace(LowerName, TScriptEmpty{});
    }
    void SetVar(const std::string& LowerName, TScriptValue V) {
        // Inside a function, a name that is no local but exists as a global changes the global. A
        // name found in neither place becomes a local and is gone after the call; Dim is the way
        // to hide a global.
        if (TScriptValue* P = FindVar(LowerName)) {
            *P = std::move(V);
            return;
        }
        auto& Scope = Frames.empty() ? Globals : Frames.back()->Vars;
        Scope[LowerName] = std::move(V);
    }

    // ---- Expressions ----
    std::vector<TScriptValue> EvalArgs(const TExpr& E) {
        std::vector<TScriptValue> A;
        A.reserve(E.Args.size());
        for (const auto& X : E.Args) A.push_back(Eval(*X));
        return A;
    }

    TScriptValue Eval(const TExpr& E) {
        Step(E.Line);
        switch (E.K) {
            case TExpr::Literal:
                return E.Value;
            case TExpr::Name:
                return EvalName(E);
            case TExpr::Member: {
                const TScriptValue Obj = Eval(*E.Object);
                if (Obj.index() != 6) Fail(E.Line, "Object required: '" + E.Object->Id + "'");
                // The object was evaluated before the arguments. The last argument tells the host
                // that this is a read or a call; Exec passes true for an assignment.
                return Host.CallMember(std::get<TScriptObject>(Obj), E.Id, EvalArgs(E), false);
            }
            case TExpr::Unary: {
                const TScriptValue V = Eval(*E.Left);
                if (E.Op == "not") {
                    // Must come before the integer case: True as a number is -1, and its
                    // complement would be the number 0 instead of False. For numbers Not flips the
                    // bits, so Not 5 is -6.
                    if (V.index() == 2) return !std::get<bool>(V);
                    if (V.index() == 1) return V;
                    return ~ToInt(V, E.Line);
                }
                if (E.Op == "+") return IsNumber(V) ? V : FromDouble(ToDouble(V, E.Line));
                // The smallest integer has no positive counterpart in std::int64_t, so it is
                // negated as a double.
                if (V.index() == 3 && std::get<std::int64_t>(V) != std::numeric_limits<std::int64_t>::min())
                    return -std::get<std::int64_t>(V);
                return FromDouble(-ToDouble(V, E.Line));
            }
            case TExpr::Binary:
                return EvalBinary(E);
        }
        return TScriptEmpty{};
    }

    // Tries a variable, a script function, a built-in function and a host object in this order, so
    // a script may replace a built-in by a function of the same name. Variables are skipped when
    // parentheses were written: inside a function f, "f" is its result so far and "f(x)" a
    // recursive call.
    TScriptValue EvalName(const TExpr& E) {
        if (!E.HasArgs)
            if (TScriptValue* V = FindVar(E.LowerId)) return *V;
        if (auto It = Functions.find(E.LowerId); It != Functions.end())
            return CallFunction(*It->second, EvalArgs(E), E.Line);
        TScriptValue Out;
        if (CallBuiltin(E, Out)) return Out;
        TScriptObject O;
        if (!E.HasArgs && Host.GlobalObject(E.Id, O)) return O;
        // An unknown name with arguments is an error, while a bare one is taken for a variable
        // without a value.
        if (E.HasArgs) Fail(E.Line, "Type mismatch: '" + E.Id + "'");
        return TScriptEmpty{};  // an undeclared variable is Empty
    }

    // Answers -1, 0 or 1. Two texts are compared byte by byte, with regard to case. Text against a
    // number is compared as a number where the text allows it, so "10" equals 10.
    int Compare(const TScriptValue& A, const TScriptValue& B, int Line) {
        if (A.index() == 6 || B.index() == 6) Fail(Line, "Type mismatch");
        const bool TextA = A.index() == 5, TextB = B.index() == 5;
        if (TextA && TextB) {
            const int C = std::get<std::string>(A).compare(std::get<std::string>(B));
            return C < 0 ? -1 : C > 0;
        }
        double X = 0, Y = 0;
        if (TextA != TextB) {
            const std::string& S = TextA ? std::get<std::string>(A) : std::get<std::string>(B);
            double N = 0;
            if (!IsNumericText(S, N)) {
                // A number is less than any text that is no number.
                return TextA ? 1 : -1;
            }
        }
        X = ToDouble(A, Line);
        Y = ToDouble(B, Line);
        return X < Y ? -1 : X > Y;
    }

    TScriptValue EvalBinary(const TExpr& E) {
        const std::string& Op = E.Op;
        // Both sides are evaluated before the operator is looked at, so And and Or do not stop
        // early: a call on the right side runs even if the left side already settles the result.
        const TScriptValue L = Eval(*E.Left);
        const TScriptValue R = Eval(*E.Right);
        const int Line = E.Line;
        if (Op == "&") return CheckedText(ToText(L, Line) + ToText(R, Line), Line);
        // "+" joins only when both sides are text, or when one is text and the other Empty: "2" +
        // "3" is "23", but "2" + 3 goes on to the arithmetic below and gives 5.
        if (Op == "+") {
            if (L.index() == 5 && R.index() == 5)
                return CheckedText(std::get<std::string>(L) + std::get<std::string>(R), Line);
            if (L.index() == 0 && R.index() == 5) return R;
            if (R.index() == 0 && L.index() == 5) return L;
        }
        if (Op == "=" || Op == "<>" || Op == "<" || Op == ">" || Op == "<=" || Op == ">=") {
            // A comparison with Null is neither true nor false; the Null it gives passes on and
            // counts as false in a condition.
            if (L.index() == 1 || R.index() == 1) return TScriptNull{};
            const int C = Compare(L, R, Line);
            if (Op == "=") return C == 0;
            if (Op == "<>") return C != 0;
            if (Op == "<") return C < 0;
            if (Op == ">") return C > 0;
            if (Op == "<=") return C <= 0;
            return C >= 0;
        }
        if (Op == "is") {
            if (L.index() == 6 && R.index() == 6) return std::get<TScriptObject>(L) == std::get<TScriptObject>(R);
            return L.index() == 0 && R.index() == 0;
        }
        if (Op == "and" || Op == "or" || Op == "xor" || Op == "eqv" || Op == "imp") {
            // Two booleans keep a boolean result; any other pair is worked bit by bit, so 6 And 3
            // is 2 and True And 5 is -1 And 5 = 5.
            if (L.index() == 2 && R.index() == 2) {
                const bool A = std::get<bool>(L), B = std::get<bool>(R);
                if (Op == "and") return A && B;
                if (Op == "or") return A || B;
                if (Op == "xor") return A != B;
                if (Op == "eqv") return A == B;
                return !A || B;
            }
            const std::int64_t A = ToInt(L, Line), B = ToInt(R, Line);
            if (Op == "and") return A & B;
            if (Op == "or") return A | B;
            if (Op == "xor") return A ^ B;
            if (Op == "eqv") return ~(A ^ B);
            return ~A | B;
        }
        if (Op == "\\" || Op == "mod") {
            const std::int64_t A = ToInt(L, Line), B = ToInt(R, Line);
            if (B == 0) Fail(Line, "Division by zero");
            // The quotient would be one more than the largest integer; in C++ this is undefined
            // and can stop the process.
            if (A == std::numeric_limits<std::int64_t>::min() && B == -1) Fail(Line, "Overflow");
            return Op == "mod" ? A % B : A / B;
        }
        const double A = ToDouble(L, Line), B = ToDouble(R, Line);
        if (Op == "+" || Op == "-" || Op == "*") {
            // Integer pairs are calculated exactly. When the result does not fit, the same
            // operation is done on doubles below, trading the last digits for range.
            if (L.index() == 3 && R.index() == 3) {
                const std::int64_t X = std::get<std::int64_t>(L), Y = std::get<std::int64_t>(R);
                std::int64_t Z = 0;
                const bool Over = Op == "+" ? __builtin_add_overflow(X, Y, &Z)
                                : Op == "-" ? __builtin_sub_overflow(X, Y, &Z)
                                            : __builtin_mul_overflow(X, Y, &Z);
                if (!Over) return Z;
            }
            return FromDouble(Op == "+" ? A + B : Op == "-" ? A - B : A * B);
        }
        if (Op == "/") {
            if (B == 0) Fail(Line, "Division by zero");
            // Stays a double even when whole: 6 / 2 is 3.0, which still prints as "3".
            return A / B;
        }
        if (Op == "^") return std::pow(A, B);
        Fail(Line, "Syntax error");
    }

    // ---- Built-in functions ----
    bool CallBuiltin(const TExpr& E, TScriptValue& Out) {
        const std::string& N = E.LowerId;
        const int Line = E.Line;
        auto Args = [&] { return EvalArgs(E); };
        // Must run before a branch touches A[I], because the vector access itself is not checked.
        auto Need = [&](std::size_t Min, std::size_t Max, const std::vector<TScriptValue>& A) {
            if (A.size() < Min || A.size() > Max)
                Fail(Line, "Wrong number of arguments or invalid property assignment: '" + E.Id + "'");
        };
        // A new function needs its name here and a branch below. With the name alone, a call would
        // quietly answer Empty.
        static const char* const kNames[] = {
            "len", "left", "right", "mid", "ucase", "lcase", "trim", "ltrim", "rtrim", "instr",
            "replace", "cstr", "cint", "clng", "cdbl", "cbool", "int", "fix", "abs", "isempty",
            "isnull", "isnumeric", "isobject", "chr", "asc", "space", "string", "now", "date",
            "hex", "request", "escape", "sgn"};
        bool Known = false;
        for (const char* K : kNames) Known = Known || N == K;
        if (!Known) return false;
        // Evaluated after the name is known to be built in, so a name of another kind does not run
        // its arguments here.
        const std::vector<TScriptValue> A = Args();
        auto Text = [&](std::size_t I) { return ToText(A[I], Line); };
        auto Int = [&](std::size_t I) { return ToInt(A[I], Line); };
        if (N == "len") {
            Need(1, 1, A);
            // Len of Null is Null. Numbers are measured as text, so Len(123) is 3; the count is in
            // bytes.
            Out = A[0].index() == 1 ? TScriptValue(TScriptNull{}) : TScriptValue(std::int64_t(Text(0).size()));
        } else if (N == "left" || N == "right") {
            Need(2, 2, A);
            const std::string S = Text(0);
            const std::int64_t K = Int(1);
            if (K < 0) Fail(Line, "Invalid procedure call or argument");
            // Asking for more than there is gives the whole text, and keeps the subtraction for
            // Right from wrapping.
            const std::size_t Count = std::min<std::size_t>(S.size(), std::size_t(K));
            Out = N == "left" ? S.substr(0, Count) : S.substr(S.size() - Count);
        } else if (N == "mid") {
            Need(2, 3, A);
            const std::string S = Text(0);
            const std::int64_t Start = Int(1);
            if (Start < 1) Fail(Line, "Invalid procedure call or argument");
            const std::int64_t Count = A.size() > 2 ? Int(2) : std::int64_t(S.size());
            if (Count < 0) Fail(Line, "Invalid procedure call or argument");
            // Positions count from 1: Mid("abcdef", 2, 3) is "bcd". A start past the end gives an
            // empty text and must be tested, because substr would throw an exception that Run does
            // not catch.
            Out = std::size_t(Start) > S.size() ? std::string() : S.substr(std::size_t(Start - 1), std::size_t(Count));
        } else if (N == "ucase") {
            Need(1, 1, A);
            Out = UpperAscii(Text(0));
        } else if (N == "lcase") {
            Need(1, 1, A);
            Out = LowerAscii(Text(0));
        } else if (N == "trim" || N == "ltrim" || N == "rtrim") {
            Need(1, 1, A);
            std::string S = Text(0);
            if (N != "rtrim") S.erase(0, S.find_first_not_of(' ') == std::string::npos ? S.size() : S.find_first_not_of(' '));
            // For a text without any other character, find_last_not_of answers npos, and npos + 1
            // wraps to 0, so everything is erased.
            if (N != "ltrim") S.erase(S.find_last_not_of(' ') + 1);
            Out = S;
        } else if (N == "instr") {
            Need(2, 3, A);
            std::size_t Base = 0;
            std::size_t I = 0;
            // With three arguments the first is the start position and the texts move up by one.
            // InStr(4, "abcabc", "c") searches from offset 3, finds offset 5 and answers 6; 0
            // means not found.
            if (A.size() == 3) {
                const std::int64_t S = Int(0);
                if (S < 1) Fail(Line, "Invalid procedure call or argument");
                Base = std::size_t(S - 1);
                I = 1;
            }
            const std::string S = Text(I), F = Text(I + 1);
            const std::size_t P = Base > S.size() ? std::string::npos : S.find(F, Base);
            Out = std::int64_t(P == std::string::npos ? 0 : P + 1);
        } else if (N == "replace") {
            Need(3, 3, A);
            Out = CheckedText(FastStringReplace(Text(0), Text(1), Text(2), rfReplaceAll), Line);
        } else if (N == "cstr") {
            Need(1, 1, A);
            Out = Text(0);
        } else if (N == "cint" || N == "clng") {
            // Both names share one conversion with the same range and rounding, so CInt("2.5") is
            // 2.
            Need(1, 1, A);
            Out = Int(0);
        } else if (N == "cdbl") {
            Need(1, 1, A);
            Out = ToDouble(A[0], Line);
        } else if (N == "cbool") {
            Need(1, 1, A);
            Out = ToBool(A[0], Line);
        } else if (N == "int" || N == "fix") {
            Need(1, 1, A);
            const double D = ToDouble(A[0], Line);
            // The two differ below zero: Int(-2.5) is -3 and Fix(-2.5) is -2.
            Out = FromDouble(N == "int" ? std::floor(D) : std::trunc(D));
        } else if (N == "abs") {
            Need(1, 1, A);
            Out = FromDouble(std::fabs(ToDouble(A[0], Line)));
        } else if (N == "sgn") {
            Need(1, 1, A);
            const double D = ToDouble(A[0], Line);
            Out = std::int64_t(D > 0 ? 1 : D < 0 ? -1 : 0);
        } else if (N == "isempty") {
            Need(1, 1, A);
            Out = A[0].index() == 0;
        } else if (N == "isnull") {
            Need(1, 1, A);
            Out = A[0].index() == 1;
        } else if (N == "isnumeric") {
            Need(1, 1, A);
            double D = 0;
            Out = IsNumber(A[0]) || A[0].index() == 0 ||
                  (A[0].index() == 5 && IsNumericText(std::get<std::string>(A[0]), D));
        } else if (N == "isobject") {
            Need(1, 1, A);
            Out = A[0].index() == 6;
        } else if (N == "chr") {
            Need(1, 1, A);
            const std::int64_t C = Int(0);
            if (C < 0 || C > 255) Fail(Line, "Invalid procedure call or argument");
            Out = std::string(1, char(C));
        } else if (N == "asc") {
            Need(1, 1, A);
            const std::string S = Text(0);
            if (S.empty()) Fail(Line, "Invalid procedure call or argument");
            // The cast keeps bytes above 127 positive where char is signed, so the result fits the
            // range that Chr accepts.
            Out = std::int64_t(static_cast<unsigned char>(S[0]));
        } else if (N == "space" || N == "string") {
            Need(N == "space" ? 1 : 2, N == "space" ? 1 : 2, A);
            const std::int64_t K = Int(0);
            // Tested before the text is built, so a huge count fails without taking the memory.
            if (K < 0 || std::size_t(K) > kMaxOutputBytes) Fail(Line, "Invalid procedure call or argument");
            char C = ' ';
            if (N == "string") {
                // The second argument of String is text, of which the first character counts, or a
                // character code: String(3, "ab") is "aaa" and String(3, 65) is "AAA".
                const std::string S = A[1].index() == 5 ? Text(1) : std::string(1, char(Int(1)));
                if (S.empty()) Fail(Line, "Invalid procedure call or argument");
                C = S[0];
            }
            Out = std::string(std::size_t(K), C);
        } else if (N == "now" || N == "date") {
            Need(0, 0, A);
            Out = N == "now" ? FormatStoredDateTime(tw::Now()) : FormatStoredDate(tw::Now());
        } else if (N == "hex") {
            Need(1, 1, A);
            char Buf[32];
            // Negative numbers show their two's complement, so Hex(-1) is sixteen times F.
            std::snprintf(Buf, sizeof Buf, "%llX", static_cast<unsigned long long>(Int(0)));
            Out = std::string(Buf);
        } else if (N == "request") {
            Need(1, 1, A);
            Out = Host.RequestValue(Text(0));
        } else if (N == "escape") {
            Need(1, 1, A);
            static const char* const kHex = "0123456789ABCDEF";
            std::string R;
            for (unsigned char C : Text(0)) {
                // Works on bytes: letters, digits and the listed signs stay, others become "%" and
                // two digits. A blank is 32, so 32 >> 4 = 2 and 32 & 15 = 0 give "%20".
                if (std::isalnum(C) || std::string_view("@*_+-./").find(char(C)) != std::string_view::npos)
                    R += char(C);
                else
                    R.append("%").append(1, kHex[C >> 4]).append(1, kHex[C & 15]);
            }
            Out = CheckedText(std::move(R), Line);
        }
        return true;
    }

    // ---- Calls ----
    TScriptValue CallFunction(const TFunction& F, std::vector<TScriptValue> Args, int Line) {
        // The number of arguments must match exactly; there are no optional parameters.
        if (Args.size() != F.Params.size())
            Fail(Line, "Wrong number of arguments or invalid property assignment: '" + F.Name + "'");
        // A script call nests several C++ calls, so endless recursion would use up the real stack.
        // This limit ends it with an ordinary script error first.
        if (Depth >= kMaxCallDepth) Fail(Line, "Out of stack space");
        TFrame Frame;
        Frame.Fn = &F;
        for (std::size_t I = 0; I < Args.size(); ++I) Frame.Vars[F.Params[I]] = std::move(Args[I]);
        // The result starts as Empty and is whatever the body last assigned to the function's
        // name.
        if (!F.IsSub) Frame.Vars[F.Name] = TScriptEmpty{};
        ++Depth;
        Frames.push_back(&Frame);
        // Takes the frame off in a destructor so that it also happens when the body throws.
        // Otherwise Frames would keep a pointer to a frame that no longer exists.
        struct Pop {
            Impl& I;
            ~Pop() {
                I.Frames.pop_back();
                --I.Depth;
            }
        } P{*this};
        // The flow answer is dropped here, which is how Exit Function and Exit Sub end with the
        // call.
        ExecBlock(F.Body);
        if (F.IsSub) return TScriptEmpty{};
        return Frame.Vars[F.Name];
    }

    // ---- Statements ----
    TFlow ExecBlock(const TBlock& B) {
        for (const auto& S : B) {
            const TFlow F = Exec(*S);
            if (F != TFlow::Normal) return F;
        }
        return TFlow::Normal;
    }

    TFlow Exec(const TStmt& S) {
        Step(S.Line);
        switch (S.K) {
            case TStmt::Dim:
                for (const std::string& N : S.Names) Declare(N);
                return TFlow::Normal;
            case TStmt::Assign: {
                // The right side is evaluated before the object and the arguments on the left,
                // which matters when both call the host.
                TScriptValue V = Eval(*S.Value);
                // Set takes an object or Empty, the latter so that "Set x = Nothing" works.
                if (S.IsSet && V.index() != 6 && V.index() != 0)
                    Fail(S.Line, "Object required");
                const TExpr& T = *S.Target;
                if (T.K == TExpr::Name) {
                    if (T.HasArgs) Fail(S.Line, "Illegal assignment");
                    SetVar(T.LowerId, std::move(V));
                } else {
                    const TScriptValue Obj = Eval(*T.Object);
                    if (Obj.index() != 6) Fail(S.Line, "Object required");
                    std::vector<TScriptValue> Args = EvalArgs(T);
                    // The new value goes last, behind the property's own arguments: obj.Item("k")
                    // = 5 hands the host "k" and 5.
                    Args.push_back(std::move(V));
                    Host.CallMember(std::get<TScriptObject>(Obj), T.Id, Args, true);
                }
                return TFlow::Normal;
            }
            case TStmt::Call: {
                const TExpr& E = *S.Value;
                // A variable's name standing alone as a statement does nothing, rather than being
                // looked up as a function.
                if (E.K == TExpr::Name && !E.HasArgs && FindVar(E.LowerId)) return TFlow::Normal;
                Eval(E);
                return TFlow::Normal;
            }
            case TStmt::If:
                for (std::size_t I = 0; I < S.Branches.size(); ++I) {
                    // An index beyond the conditions is the Else block. The first branch that
                    // holds is executed, and the conditions after it are not evaluated.
                    if (I < S.Conditions.size() && !ToBool(Eval(*S.Conditions[I]), S.Line)) continue;
                    return ExecBlock(S.Branches[I]);
                }
                return TFlow::Normal;
            case TStmt::For: {
                const TScriptValue From = Eval(*S.From);
                // The end value and the step are worked out once before the first round, so
                // changing their variables in the body does not alter the loop.
                const double To = ToDouble(Eval(*S.To), S.Line);
                const double StepBy = S.Step ? ToDouble(Eval(*S.Step), S.Line) : 1.0;
                SetVar(S.Var, From.index() == 5 ? FromDouble(ToDouble(From, S.Line)) : From);
                for (;;) {
                    // Read from the variable again each round, so the body may change it. The
                    // lookup cannot fail, because SetVar above made sure that the variable exists.
                    const double Now = ToDouble(*FindVar(S.Var), S.Line);
                    // Tested before the body, so "For i = 1 To 0" runs no round. "For i = 1 To 3"
                    // runs with 1, 2 and 3 and leaves i at 4.
                    if (StepBy >= 0 ? Now > To : Now < To) break;
                    const TFlow F = ExecBlock(S.Body);
                    // Takes Exit For for itself; Exit Do and Exit Function are passed on to the
                    // loop or call they belong to.
                    if (F == TFlow::ExitFor) break;
                    if (F != TFlow::Normal) return F;
                    Step(S.Line);
                    SetVar(S.Var, FromDouble(ToDouble(*FindVar(S.Var), S.Line) + StepBy));
                }
                return TFlow::Normal;
            }
            case TStmt::Do:
                for (;;) {
                    if (S.PreKind) {
                        const bool C = ToBool(Eval(*S.PreCond), S.Line);
                        // While leaves the loop when its condition is false, Until when it is
                        // true. A condition at the top may skip the body altogether; the one below
                        // is tested after a first round.
                        if (S.PreKind == 1 ? !C : C) break;
                    }
                    const TFlow F = ExecBlock(S.Body);
                    if (F == TFlow::ExitDo) break;
                    if (F != TFlow::Normal) return F;
                    if (S.PostKind) {
                        const bool C = ToBool(Eval(*S.PostCond), S.Line);
                        if (S.PostKind == 1 ? !C : C) break;
                    }
                    Step(S.Line);
                }
                return TFlow::Normal;
            case TStmt::Exit:
                if (S.ExitWhat == "for") return TFlow::ExitFor;
                if (S.ExitWhat == "do") return TFlow::ExitDo;
                // At top level there is no call to leave, so Exit Function or Exit Sub is an error
                // there.
                if (Frames.empty()) Fail(S.Line, "Invalid 'exit' statement");
                return TFlow::ExitFunction;
        }
        return TFlow::Normal;
    }

    // Parses code, keeping the program (its functions stay callable in later blocks).
    const TBlock& Parse(std::string_view Code) {
        TParser P(Tokenize(Code), FunctionStore);
        // Marks where this block's functions begin. If parsing throws, the functions read so far
        // stay in the store but are not registered, so they cannot be called.
        const std::size_t Before = FunctionStore.size();
        Programs.push_back(std::make_unique<TBlock>(P.ParseProgram()));
        // A later definition replaces an earlier one of the same name in the table. The old one
        // stays in the store, so a call still running in it keeps its code.
        for (std::size_t I = Before; I < FunctionStore.size(); ++I)
            Functions[FunctionStore[I]->Name] = FunctionStore[I].get();
        return *Programs.back();
    }
};

TScriptEngine::TScriptEngine(TScriptHost& Host, std::int64_t MaxSteps)
    : impl_(std::make_unique<Impl>(Host, MaxSteps)) {}
TScriptEngine::~TScriptEngine() = default;

void TScriptEngine::SetGlobal(std::string_view Name, TScriptValue Value) {
    // Lower-cased like the names in the tree; otherwise FindVar would not find it. An earlier
    // value is replaced.
    impl_->Globals[LowerAscii(Name)] = std::move(Value);
}

// Answers the text of an "=" expression, nothing for a block of statements, or the error message.
// An error looks like any other text, so a caller that must tell them apart passes Failed.
std::string TScriptEngine::Run(std::string_view Code, bool* Failed) {
    if (Failed) *Failed = false;
    // HTML comment lines around a block are no script.
    std::string Clean;
    std::size_t From = 0;
    while (From <= Code.size()) {
        std::size_t End = Code.find('\n', From);
        if (End == std::string_view::npos) End = Code.size();
        std::string_view Line = Code.substr(From, End - From);
        const std::string_view T = TrimBlanks(Line);
        // The whole line is blanked, including any code behind the marker. Its line end is still
        // added below, so this step does not shift the line numbers of the code that follows.
        if (StartsWith(T, "<!--") || StartsWith(T, "-->") || StartsWith(T, "//")) Line = {};
        Clean.append(Line);
        if (End < Code.size()) Clean += '\n';
        From = End + 1;
    }
    const std::string_view Trimmed = TrimBlanks(Clean);
    try {
        // Each run gets the full budget of steps, however much earlier blocks used.
        impl_->Steps = 0;
        if (!Trimmed.empty() && Trimmed.front() == '=') {
            // The tree of an expression is needed just for this evaluation and is not added to
            // Programs. It may call functions that earlier blocks defined.
            TParser P(Tokenize(Trimmed.substr(1)), impl_->FunctionStore);
            const TExprPtr E = P.ParseStandaloneExpression();
            return impl_->ToText(impl_->Eval(*E), E->Line);
        }
        impl_->ExecBlock(impl_->Parse(Trimmed));
        return {};
    } catch (const EScriptError& E) {
        // Puts the call state back to top level for the next run. Globals and functions set before
        // the error are kept.
        impl_->Frames.clear();
        impl_->Depth = 0;
        if (Failed) *Failed = true;
        return E.what();
    }
}

}  // namespace tw::web
