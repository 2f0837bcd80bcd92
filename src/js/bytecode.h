// One compiled program, eval text or function body: fixed-size instructions for a stack machine,
// the constant pool they refer to, and the parameter, function-declaration and var names that
// the interpreter binds before the unit runs.
//
// An instruction is 4 bytes: a 7-bit opcode, a zero byte and a 16-bit operand (a literal index
// read unsigned, a relative jump read signed, or an argument count). The 16-bit operand limits a
// unit: a jump spans at most 32,767 instructions either way and a unit refers to at most 65,536
// literals. Going past either sets Overflow, and the compiler then refuses the unit instead of
// jumping to the wrong place. Only string literals share pool entries.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "js/value.h"

namespace tw::js {

enum class TOpcode : uint8_t {
  oc_noop = 0, oc_plus, oc_minus, oc_uplus, oc_uminus, oc_logicalnot, oc_bitwisenot,
  oc_bitwiseor, oc_bitwisexor, oc_bitwiseand, oc_equal, oc_notequal, oc_strictequal,
  oc_strictnotequal, oc_greaterthan, oc_lessthan, oc_lessthanequal, oc_greaterthanequal,
  oc_leftshift, oc_rightshift, oc_unsignedrightshift, oc_multiply, oc_divide, oc_modulo,
  oc_postinc, oc_preinc, oc_postdec, oc_predec, oc_literal, oc_ident, oc_setvar, oc_getval,
  oc_drop, oc_dup, oc_delete, oc_void, oc_typeof, oc_in, oc_instanceof, oc_and, oc_or, oc_if,
  oc_ifnot, oc_jmp, oc_call, oc_memb, oc_this, oc_new, oc_return, oc_func, oc_pushscope,
  oc_popscope, oc_forin, oc_next, oc_droplist, oc_true, oc_false, oc_null, oc_undefined,
  oc_setprop, oc_setval,
};
inline constexpr int kOpcodeCount = 61;
const char* OpcodeName(TOpcode op);

struct TInstruction {
  uint8_t Op = 0;
  uint8_t Zero = 0;
  uint16_t Operand = 0;
};

class TByteCod {
 public:
  static constexpr size_t kMaxLiterals = 65536;

  struct Riv {
    std::string Name;
    TVart Value;
  };

  TByteCod();
  void Emit(TOpcode op);
  int EmitOperand(TOpcode op, uint16_t operand);
  void EmitLiteral(TOpcode op, const TVart& value);
  void Patch(int index, int target);
  int GetCount() const { return Count; }
  void Reset() { Position = 0; }
  // The new position, or -1 when outside the unit.
  int Jump(int offset) {
    int p = Position + offset;
    if (p < 0 || p >= Count) return -1;
    Position = p;
    return p;
  }
  TOpcode CurrentOp() const { return static_cast<TOpcode>(Instructions[static_cast<size_t>(Position)].Op & 0x7F); }
  uint16_t CurrentOperand() const { return Instructions[static_cast<size_t>(Position)].Operand; }
  int16_t CurrentJump() const { return static_cast<int16_t>(CurrentOperand()); }
  void AddParam(std::string name) { ParamNames.push_back(std::move(name)); }
  void AddVar(std::string name) { VarNames.push_back(std::move(name)); }
  void AddFunction(std::string name, const TVart& value) { Functions.push_back({std::move(name), value}); }
  // Human-readable listing, one instruction a line: "index name operand".
  std::string Listing() const;
  // What a call of a function body needs to know of it, worked out on first use (the unit is
  // complete by then).
  struct TCallFacts {
    // The code names "arguments" or "eval" (as an identifier or a string): only then can a run of
    // it reach its call's arguments object.
    bool NamesArguments = false;
    // The parameter names are pairwise different and none is "arguments": a new activation then
    // takes each parameter as a name it does not hold yet.
    bool ParamsDistinct = false;
    // The parameter names as shared texts: the literal pool's own where the body names them, so
    // a look-up of a parameter meets the very text its activation entry holds.
    std::vector<TStr> ParamTexts;
  };
  const TCallFacts& CallFacts() {
    if (!callFactsMade_) MakeCallFacts();
    return callFacts_;
  }
  bool NamesArguments() { return CallFacts().NamesArguments; }

  // The names of a function body's activation in slot order once its parameters and variables
  // are in (empty until a call made one that may be renewed: see TInterpret::RunFunctionBody).
  std::vector<TStr> ActivationNames;

  // What an identifier instruction found the last time it ran: good while the scope chain is
  // the same (its number) and no scope object gained or lost a name (the epoch).
  // A name found in the innermost scope's table is also found again in the next call's
  // activation when that one holds the name in the same slot (InInnermost).
  struct TIdentCache {
    uint64_t ChainId = 0;
    uint64_t Epoch = 0;
    TJSObject* Scope = nullptr;  // null: not found
    uint32_t Slot = 0;
    bool InInnermost = false;
    TStr Name;  // the name: the found entry's own text when Slot is set
  };
  // One cache per instruction (only identifier instructions use theirs).
  TIdentCache* IdentCaches() {
    if (IdentCache.size() != static_cast<size_t>(Count)) IdentCache.assign(static_cast<size_t>(Count), TIdentCache{});
    return IdentCache.data();
  }

  // A run of instructions that the interpreter may carry out in one go (each still counts as a
  // step): found once per unit by the interpreter; Kind 0 at instructions that start none.
  struct TRun {
    uint8_t Kind = 0;
    uint8_t Length = 0;
    uint8_t Operator = 0;  // the arithmetic, comparison or step opcode
    uint8_t Flags = 0;     // what the interpreter's run finder noted about the operands
    uint16_t Literal = 0;  // a literal operand's pool index
    double Number = 0;     // a number literal operand
  };
  std::vector<TRun> Runs;
  bool RunsFound = false;

  int Capacity = 32;
  int Count = 0;
  int Position = 0;
  bool Overflow = false;  // a jump or literal index did not fit its operand
  std::vector<TInstruction> Instructions;
  std::vector<TVart> Literals;
  std::vector<std::string> ParamNames;
  std::vector<Riv> Functions;
  std::vector<std::string> VarNames;
  std::vector<TIdentCache> IdentCache;

 private:
  void Grow();
  std::unordered_map<std::string, size_t> stringIndex_;  // first pool entry of each string
  void MakeCallFacts();
  TCallFacts callFacts_;
  bool callFactsMade_ = false;
};

}  // namespace tw::js
