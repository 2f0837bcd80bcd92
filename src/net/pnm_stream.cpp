#include "net/pnm_stream.h"

#include "net/realmedia.h"

namespace tw {

namespace {

std::size_t U16At(std::string_view b, std::size_t at) {
    return (std::size_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}

}  // namespace

void PnmStreamReader::Feed(std::string_view bytes) {
    if (state_ == State::Ended || state_ == State::Failed) return;
    buffer_.erase(0, start_);
    start_ = 0;
    buffer_.append(bytes);
}

PnmEvent PnmStreamReader::Take(PnmEventKind kind, std::size_t from, std::size_t length) {
    PnmEvent e{kind, std::string_view(buffer_).substr(start_ + from, length)};
    start_ += from + length;
    return e;
}

PnmEvent PnmStreamReader::Fail() {
    state_ = State::Failed;
    return PnmEvent{PnmEventKind::Error, {}};
}

PnmEvent PnmStreamReader::ChallengeBlock(bool& done) {
    done = false;
    const std::string_view b = std::string_view(buffer_).substr(start_);
    if (b.size() < 8) return PnmEvent{};
    if (b[5] != '#') {
        // Not a challenge block: the "L" is an ordinary byte.
        done = true;
        start_ += 1;
        return PnmEvent{};
    }
    const std::size_t length = std::uint8_t(b[7]);
    if (b.size() < 8 + length) return PnmEvent{};
    done = true;
    if (length == kPnmChallengeSize) return Take(PnmEventKind::Challenge, 8, length);
    start_ += 8 + length;  // a block of another size carries no challenge we can answer
    return PnmEvent{};
}

PnmEvent PnmStreamReader::Next() {
    for (;;) {
        const std::string_view b = std::string_view(buffer_).substr(start_);
        switch (state_) {
            case State::Failed:
                return PnmEvent{PnmEventKind::Error, {}};
            case State::Ended:
                return PnmEvent{PnmEventKind::End, {}};
            case State::Greeting:
                if (b.size() < kPnmGreetingSize) return PnmEvent{};
                if (b.substr(0, 3) != "PNA") return Fail();
                state_ = State::Chunks;
                return Take(PnmEventKind::Greeting, 0, kPnmGreetingSize);
            case State::Chunks: {
                if (b.empty()) return PnmEvent{};
                if (b[0] == 'L' && seen_ != Seen::Nothing) {
                    bool done = false;
                    PnmEvent e = ChallengeBlock(done);
                    if (!done) return e;
                    // The server waits for the answer: the header ends here.
                    if (seen_ >= Seen::Mdpr) {
                        state_ = State::Packets;
                        headerEndDue_ = true;
                    }
                    if (e.kind == PnmEventKind::Challenge) return e;
                    continue;
                }
                if (b[0] == 'Z' || b[0] == 'E') {
                    if (seen_ < Seen::Mdpr) return Fail();
                    state_ = State::Packets;
                    return PnmEvent{PnmEventKind::HeaderEnd, {}};
                }
                if (b.size() < 6) return PnmEvent{};
                const std::size_t length = U16At(b, 0);
                const std::string_view tag = b.substr(2, 4);
                Seen next = Seen::Nothing;
                if (tag == ".RMF" && seen_ == Seen::Nothing) next = Seen::Rmf;
                else if (tag == "PROP" && seen_ <= Seen::Rmf) next = Seen::Prop;
                else if (tag == "CONT" && seen_ == Seen::Prop) next = Seen::Cont;
                else if (tag == "MDPR" && (seen_ == Seen::Cont || seen_ == Seen::Mdpr)) next = Seen::Mdpr;
                else if (tag == "DATA" && seen_ == Seen::Mdpr) next = Seen::Data;
                else return Fail();
                if (length < 8) return Fail();
                if (b.size() < 2 + length) return PnmEvent{};
                seen_ = next;
                if (next == Seen::Data) {
                    state_ = State::Packets;
                    headerEndDue_ = true;
                }
                return Take(PnmEventKind::Chunk, 2, length);
            }
            case State::Packets: {
                if (headerEndDue_) {
                    headerEndDue_ = false;
                    return PnmEvent{PnmEventKind::HeaderEnd, {}};
                }
                if (b.empty()) return PnmEvent{};
                if (b[0] == 'E') {
                    state_ = State::Ended;
                    start_ += 1;
                    return PnmEvent{PnmEventKind::End, {}};
                }
                if (b[0] == 'L' && !packetSeen_) {
                    bool done = false;
                    PnmEvent e = ChallengeBlock(done);
                    if (!done || e.kind != PnmEventKind::NeedMore) return e;
                    continue;
                }
                if (b[0] == 'Z') {
                    if (b.size() < 3) return PnmEvent{};
                    const std::size_t length = U16At(b, 1);
                    if (length >= kPnmMinPacketBody) {
                        if (b.size() < 3 + length) return PnmEvent{};
                        packetSeen_ = true;
                        return Take(PnmEventKind::Packet, 0, 3 + length);
                    }
                    start_ += 1;  // too short to be a packet: look for the next one
                    continue;
                }
                // Bytes between packets are skipped up to the next "Z" or "E" (or, before the
                // first packet, a challenge block's "L"), wherever the reads split them.
                const std::size_t next = b.find_first_of(packetSeen_ ? "ZE" : "ZEL", 1);
                start_ += next == std::string_view::npos ? b.size() : next;
                continue;
            }
        }
    }
}

}  // namespace tw

namespace tw {

bool ConvertPnmPacket(std::string_view packet, std::size_t streamCount, PnmPacket& out) {
    if (packet.size() < 3 + kPnmMinPacketBody || packet[0] != 'Z') return false;
    const std::size_t length = U16At(packet, 1);
    if (length != packet.size() - 3) return false;
    out.sequence = static_cast<std::uint16_t>(U16At(packet, 5));
    out.flags = std::uint8_t(packet[14]);
    out.timestamp = (std::uint32_t(U16At(packet, 9)) << 16) | std::uint32_t(U16At(packet, 11));
    const std::size_t stream = std::uint8_t(packet[13]);
    out.streamIndex = stream < streamCount ? stream : 0;
    out.rm.assign(packet.substr(3));
    out.rm[0] = 0;
    out.rm[1] = 0;
    out.rm[2] = static_cast<char>(length >> 8);
    out.rm[3] = static_cast<char>(length & 0xFF);
    out.rm[4] = 0;
    out.rm[5] = static_cast<char>(out.streamIndex);
    out.rm[10] = 0;
    return true;
}

}  // namespace tw

namespace tw {

namespace {

void SetBe32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}
std::uint32_t Be32At(std::string_view b, std::size_t at) {
    return (std::uint32_t(U16At(b, at)) << 16) | std::uint32_t(U16At(b, at + 2));
}

constexpr std::size_t kRmfSize = 18;
constexpr std::size_t kPropSize = 50;
constexpr std::size_t kMdprFixed = 46;  // up to the names, plus the type-specific length

}  // namespace

void PnmHeaderBuilder::AddChunk(std::string_view chunk) {
    const std::string_view tag = chunk.substr(0, 4);
    if (tag == ".RMF") rmf_ = chunk;
    else if (tag == "PROP") prop_ = chunk;
    else if (tag == "CONT") cont_ = chunk;
    else if (tag == "MDPR") mdprs_.emplace_back(chunk);
    else if (tag == "DATA") data_ = chunk;
}

bool PnmHeaderBuilder::Finish(RmRecording& rec, std::string& contentType) const {
    if (prop_.size() < kPropSize || cont_.size() < 8 || mdprs_.empty()) return false;
    rec = RmRecording{};
    std::string& h = rec.header;
    if (rmf_.size() == kRmfSize) {
        h = rmf_;
    } else {
        h = ".RMF";
        h += std::string_view("\0\0\0\x12\0\0\0\0\0\0\0\0\0\x05", 14);
    }
    const std::size_t prop = h.size();
    h += prop_;
    rec.clientDuration = Be32At(h, prop + 30);
    h += cont_;
    for (std::size_t i = 0; i < mdprs_.size(); ++i) {
        const std::string& m = mdprs_[i];
        if (m.size() < kMdprFixed - 4 + 1) return false;
        const std::size_t nameLength = std::uint8_t(m[40]);
        if (m.size() < 41 + nameLength + 1) return false;
        const std::size_t mimeLength = std::uint8_t(m[41 + nameLength]);
        if (m.size() < 42 + nameLength + mimeLength) return false;
        TRTSPStreamHeader st(static_cast<std::int32_t>(i));
        st.headerPosition = h.size() + 36;
        st.name = m.substr(41, nameLength);
        st.mimeType = m.substr(42 + nameLength, mimeLength);
        rec.streams.push_back(std::move(st));
        h += m;
        SetBe32(h, h.size() - m.size() + 4, static_cast<std::uint32_t>(m.size()));
        h[h.size() - m.size() + 10] = static_cast<char>((i >> 8) & 0xFF);
        h[h.size() - m.size() + 11] = static_cast<char>(i & 0xFF);
    }
    TRTSPStreamHeader& first = rec.streams.front();
    if (first.name.empty())
        first.name = first.mimeType.find("audio") != std::string::npos   ? "audio"
                     : first.mimeType.find("video") != std::string::npos ? "video"
                                                                         : "other";
    contentType = first.mimeType;
    const std::size_t data = h.size();
    SetBe32(h, prop + 4, static_cast<std::uint32_t>(prop_.size()));
    h[prop + 46] = static_cast<char>((mdprs_.size() >> 8) & 0xFF);
    h[prop + 47] = static_cast<char>(mdprs_.size() & 0xFF);
    SetBe32(h, prop + 42, static_cast<std::uint32_t>(data));
    SetBe32(h, prop + 4 + prop_.size() + 0, static_cast<std::uint32_t>(cont_.size()));
    h += "DATA";
    h += std::string(14, '\0');
    rec.dataSizePosition = data + 4;
    SetBe32(h, rec.dataSizePosition, 18);
    return true;
}

}  // namespace tw
