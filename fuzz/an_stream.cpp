// The object text stream reader on arbitrary bytes: the file reader (mapped), consuming read
// objects in place and reading again, the engine's class-code streams over a file, the
// clipboard and a string list, with objects that read every kind of value and nest children
// by their counts. Besides running clean, values written through the stream must read back
// exactly (line breaks in their stored single-line form) and no value may add a block.
#include "foundation/an_stream.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/an_stream_kinds.h"
#include "foundation/clipboard.h"
#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "foundation/textconv.h"

namespace {

using namespace tw;

constexpr int kMaxDepth = 64;

// Reads every kind of value, then as many children as its "Count" says.
class Any : public TClass {
public:
    explicit Any(int Depth = 0) : Depth_(Depth) {}
    void LoadFrom(TAnStream& S) override {
        (void)S.ReadIntegerDef("IID", 0);
        (void)S.ReadInt64Def("Size", -1);
        (void)S.ReadString("Caption");
        (void)S.ReadBool("Expanded");
        (void)S.ReadComp("Comp");
        (void)S.ReadDate("When");
        (void)S.ValueExists("Dir");
        int n = S.ReadInteger("Count");
        for (int i = 0; i < n && !S.AtEnd && Depth_ < kMaxDepth; ++i) {
            std::unique_ptr<TClass> child;
            S.ReadObject(child);
            if (!child) {
                Any a(Depth_ + 1);
                S.ReadObjectInto(a);
            }
        }
    }

private:
    int Depth_;
};

TStreamObjectTypes Types() {
    TStreamObjectTypes t;
    t.Create = [](int Code) -> std::unique_ptr<TClass> {
        if (Code == 9) return nullptr;
        return std::make_unique<Any>(kMaxDepth - 1);
    };
    t.CodeOf = [](const TClass&) { return 0; };
    return t;
}

// A scratch file in memory-backed storage where there is some (rewriting a file on a disk file
// system may wait for the disk), removed at exit.
struct Scratch {
    std::string dir, file;
    Scratch() {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/fuzz_an_stream_XXXXXX";
            if (mkdtemp(tmpl.data())) {
                dir = tmpl;
                file = dir + "/stream.dat";
                return;
            }
        }
        abort();
    }
    ~Scratch() {
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
};

std::string TempName() {
    static Scratch scratch;
    return FromSystemPath(scratch.file);
}

void ReadAll(TAnStream& S) {
    while (!S.AtEnd) {
        std::unique_ptr<TClass> obj;
        S.ReadObject(obj);
        if (!obj) {
            Any a;
            S.ReadObjectInto(a);
        }
    }
}

// Values taken from the input go out and must come back the same.
class Echo : public TClass {
public:
    std::string Caption;
    int64_t Size = 0;
    bool Flag = false;
    void SaveTo(TAnStream& S) override {
        S.WriteInt64("Size", Size);
        S.WriteString("Caption", Caption);
        S.WriteBool("Flag", Flag);
    }
    void LoadFrom(TAnStream& S) override {
        Size = S.ReadInt64Def("Size", 0);
        Caption = S.ReadString("Caption");
        Flag = S.ReadBool("Flag");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string text(reinterpret_cast<const char*>(Data), Size);
    const std::string name = TempName();

    // The plain file reader, then consume what was read and read the rest again.
    if (!SaveStrToFile(name, text)) abort();
    {
        TAnStream s(name, smRead);
        (void)s.ReadIntegerDef("Count", 0);
        if (!s.AtEnd) {
            Any a;
            s.ReadObjectInto(a);
            s.BlankConsumed();
        }
        ReadAll(s);
    }
    {
        TAnStream s(name, smRead);
        ReadAll(s);
    }

    // The class-code streams over the same bytes.
    SetStreamObjectTypes(Types());
    if (!SaveStrToFile(name, text)) abort();
    {
        TNewAStream s(name, smRead);
        ReadAll(s);
    }
    TMemoryClipboard clip;
    clip.SetText(text);
    {
        TClpStream s(smRead, &clip);
        ReadAll(s);
    }
    {
        TStringList lines;
        lines.SetText(text);
        TStringsStream s(lines, smRead);
        ReadAll(s);
    }
    SetStreamObjectTypes(DefaultStreamObjectTypes());

    // Round trip of values made from the input.
    Echo out;
    out.Caption = text;
    out.Size = int64_t(Size) * 1000003 - 77;
    out.Flag = Size % 2;
    {
        TAnStream w(name, smRewrite);
        w.WriteObject(out);
        w.WriteObject(out);
        if (!w.Close()) abort();
    }
    TAnStream r(name, smRead);
    int blocks = 0;
    while (!r.AtEnd) {
        Echo in;
        r.ReadObjectInto(in);
        ++blocks;
        bool breaks = text.find_first_of("\r\n") != std::string::npos;
        if (in.Caption != (breaks ? EncodeLineBreaks(text) : text)) abort();
        if (breaks && DecodeLineBreaks(in.Caption) != text &&
            text.find_first_of(std::string("\x01\x02\x0f[", 4)) == std::string::npos)
            abort();
        if (in.Size != out.Size || in.Flag != out.Flag) abort();
    }
    if (blocks != 2) abort();
    return 0;
}
