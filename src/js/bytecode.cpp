/*
 * Appends instructions to a unit and answers questions about the finished code. The emit methods
 * write at Count and then call Grow, so there is room for the next instruction; a forward jump is
 * emitted first and gets its distance from Patch once the target is known. Strings go through
 * stringIndex_, which lets equal texts share a pool entry and later tells MakeCallFacts which
 * names the code mentions.
 */
#include "js/bytecode.h"

#include <algorithm>

#include "js/object.h"

namespace tw::js {

namespace {
// Indexed by opcode value, so the order must match TOpcode exactly.
const char* const kNames[kOpcodeCount] = {
    "oc_noop", "oc_plus", "oc_minus", "oc_uplus", "oc_uminus", "oc_logicalnot",
    "oc_bitwisenot", "oc_bitwiseor", "oc_bitwisexor", "oc_bitwiseand", "oc_equal",
    "oc_notequal", "oc_strictequal", "oc_strictnotequal", "oc_greaterthan", "oc_lessthan",
    "oc_lessthanequal", "oc_greaterthanequal", "oc_leftshift", "oc_rightshift",
    "oc_unsignedrightshift", "oc_multiply", "oc_divide", "oc_modulo", "oc_postinc",
    "oc_preinc", "oc_postdec", "oc_predec", "oc_literal", "oc_ident", "oc_setvar",
    "oc_getval", "oc_drop", "oc_dup", "oc_delete", "oc_void", "oc_typeof", "oc_in",
    "oc_instanceof", "oc_and", "oc_or", "oc_if", "oc_ifnot", "oc_jmp", "oc_call", "oc_memb",
    "oc_this", "oc_new", "oc_return", "oc_func", "oc_pushscope", "oc_popscope", "oc_forin",
    "oc_next", "oc_droplist", "oc_true", "oc_false", "oc_null", "oc_undefined", "oc_setprop",
    "oc_setval"};

// The operand of these opcodes is a signed distance, which Listing turns into an absolute index.
bool IsJump(TOpcode op) {
  switch (op) {
    case TOpcode::oc_and: case TOpcode::oc_or: case TOpcode::oc_if: case TOpcode::oc_ifnot:
    case TOpcode::oc_jmp: case TOpcode::oc_next: return true;
    default: return false;
  }
}

bool HasLiteral(TOpcode op) {
  return op == TOpcode::oc_literal || op == TOpcode::oc_ident || op == TOpcode::oc_func ||
         op == TOpcode::oc_setprop;
}
}  // namespace

const char* OpcodeName(TOpcode op) {
  auto i = static_cast<size_t>(op);
  return i < kOpcodeCount ? kNames[i] : "unknown";
}

TByteCod::TByteCod() : Instructions(32) {}

// Runs after the write and keeps Count below Capacity: filling slot 31 of 32 makes Count 32 and
// doubles the room to 64.
void TByteCod::Grow() {
  ++Count;
  if (Count >= Capacity) {
    Capacity *= 2;
    Instructions.resize(static_cast<size_t>(Capacity));
  }
}

void TByteCod::Emit(TOpcode op) {
  Instructions[static_cast<size_t>(Count)].Op = static_cast<uint8_t>(op) & 0x7F;
  Grow();
}

// Returns the instruction's index, which a jump's emitter keeps for Patch.
int TByteCod::EmitOperand(TOpcode op, uint16_t operand) {
  int at = Count;
  Instructions[static_cast<size_t>(Count)].Op = static_cast<uint8_t>(op) & 0x7F;
  Instructions[static_cast<size_t>(Count)].Operand = operand;
  Grow();
  return at;
}

void TByteCod::EmitLiteral(TOpcode op, const TVart& value) {
  size_t index = Literals.size();
  bool found = false;
  if (value.Kind == TVartKind::vkString) {
    auto it = stringIndex_.find(value.Str.str());
    if (it != stringIndex_.end()) {
      index = it->second;
      found = true;
    }
  }
  if (!found) {
    // With the pool full the instruction is still emitted, with index 0, so instruction numbers
    // stay consistent until the compiler sees Overflow. A string already pooled still finds its
    // entry.
    if (Literals.size() >= kMaxLiterals) {
      Overflow = true;
      index = 0;
    } else {
      Literals.push_back(value);
      if (value.Kind == TVartKind::vkString) stringIndex_.emplace(value.Str.str(), index);
    }
  }
  Instructions[static_cast<size_t>(Count)].Op = static_cast<uint8_t>(op);
  Instructions[static_cast<size_t>(Count)].Operand = static_cast<uint16_t>(index);
  Grow();
}

void TByteCod::Patch(int index, int target) {
  // The distance counts from the jump itself, not from the instruction after it: a jump at 10 to
  // 25 holds 15, and one at 40 back to 10 holds -30.
  int d = target - index;
  if (d < -32767 || d > 32767) Overflow = true;
  Instructions[static_cast<size_t>(index)].Operand = static_cast<uint16_t>(static_cast<int16_t>(d));
}

std::string TByteCod::Listing() const {
  std::string out;
  for (int i = 0; i < Count; ++i) {
    const TInstruction& in = Instructions[static_cast<size_t>(i)];
    auto op = static_cast<TOpcode>(in.Op & 0x7F);
    out += std::to_string(i) + " " + OpcodeName(op);
    if (IsJump(op)) {
      out += " -> " + std::to_string(i + static_cast<int16_t>(in.Operand));
    } else if (HasLiteral(op)) {
      // An index outside the pool yields a default value instead of a read past the end.
      const TVart& lit = in.Operand < Literals.size() ? Literals[in.Operand] : TVart{};
      if (lit.Kind == TVartKind::vkString)
        out += " \"" + lit.Str.str() + "\"";
      else if (lit.Kind == TVartKind::vkNumber)
        out += " " + NumberToStr(lit.Num);
      else if (lit.Kind == TVartKind::vkObject)
        out += " <object>";
    } else if (op == TOpcode::oc_call || op == TOpcode::oc_new) {
      out += " " + std::to_string(in.Operand);
    }
    out += "\n";
  }
  return out;
}

void TByteCod::MakeCallFacts() {
  callFacts_.NamesArguments = stringIndex_.count("arguments") != 0 || stringIndex_.count("eval") != 0;
  std::vector<std::string> names = ParamNames;
  // Adding "arguments" makes a parameter of that name count as a duplicate: (a, b) is distinct,
  // while (a, a) and (arguments) are not.
  names.push_back("arguments");
  std::sort(names.begin(), names.end());
  callFacts_.ParamsDistinct = std::adjacent_find(names.begin(), names.end()) == names.end();
  callFacts_.ParamTexts.clear();
  for (const auto& name : ParamNames) {
    auto it = stringIndex_.find(name);
    callFacts_.ParamTexts.push_back(it != stringIndex_.end() ? Literals[it->second].Str : TStr(name));
  }
  callFactsMade_ = true;
}

}  // namespace tw::js
