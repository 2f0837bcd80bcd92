#include "net/pnm_stream.h"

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
