#include "tool/table_dump.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

#include "platform/table_file.h"
#include "recordstore/table_format.h"

using namespace recordstore;

namespace {

// A free list longer than this is reported as cut off, not walked further.
constexpr int kWalkLimit = 1000000;

void Add(std::string& out, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// A text slot up to its terminator, with unprintable bytes escaped.
std::string SlotText(const uint8_t* slot, int size) {
    std::string text;
    for (int i = 0; i < size && slot[i] != 0; ++i) {
        const uint8_t c = slot[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

const char* TypeName(int type) {
    static const char* const kNames[] = {"SHORT", "INT",  "FLOAT", "DOUBLE",
                                         "CHAR",  "BOOL", "CHUNK", "AUTOINC"};
    return type >= 1 && type <= 8 ? kNames[type - 1] : "unknown type";
}

const char* KeyTypeName(int type) {
    return type == 1 ? "DUPLICATE" : type == 2 ? "UNIQUE" : "unknown key type";
}

const char* ModeName(int mode) {
    return mode == 1 ? "case-sensitive" : mode == 2 ? "case-insensitive" : "";
}

class TableDumper {
public:
    TableDumper(platform::TableFile& file, std::string& out) : file_(file), out_(out) {}

    void Run() {
        header_.assign(kHeaderSize, 0);
        const int64_t got = file_.ReadAt(0, header_.data(), kHeaderSize);
        length_ = file_.Length();
        Add(out_, "File length: %lld bytes (heap: %lld bytes from offset %d)\n",
            static_cast<long long>(length_),
            static_cast<long long>(length_ > kHeaderSize ? length_ - kHeaderSize : 0), kHeaderSize);
        if (got < kHeaderSize)
            Add(out_, "  PROBLEM: the file is shorter than the %d-byte header; the missing "
                      "bytes read as zero\n", kHeaderSize);
        DumpHeader();
        DumpFields();
        DumpKeys();
        DumpFreeLists();
    }

private:
    int16_t I16(int offset) const { return LoadI16(header_.data() + offset); }
    int32_t I32(int offset) const { return LoadI32(header_.data() + offset); }

    bool InHeap(int64_t position, int64_t size) const {
        return position >= kHeaderSize && position + size <= length_;
    }

    void DumpHeader() {
        const std::string signature = SlotText(header_.data() + kOffSignature, 22);
        const std::string version = SlotText(header_.data() + kOffVersion, 10);
        Add(out_, "Header\n");
        Add(out_, "  signature:     \"%s\"%s\n", signature.c_str(),
            signature == kSignature ? "" : "  PROBLEM: not the table signature");
        Add(out_, "  version:       \"%s\"%s\n", version.c_str(),
            version == kFormatVersion ? "" : "  (not the version this store writes)");
        Add(out_, "  description:   \"%s\"\n",
            SlotText(header_.data() + kOffDescription, kMaxDescription + 1).c_str());
        Add(out_, "  record size:   %d\n", I32(kOffRecordSize));
        Add(out_, "  record count:  %d%s\n", I32(kOffRecordCount),
            I32(kOffRecordCount) < 0 ? "  PROBLEM: negative" : "");
        const int16_t trim = I16(kOffTrimFlag);
        Add(out_, "  trimming:      %d (%s)\n", trim,
            trim == 0 ? "records stored trimmed" : trim == -1 ? "fixed-size records"
                                                             : "PROBLEM: unknown value");
    }

    // The number of slots in use, clamped to [0, limit] with a problem noted.
    int CheckedCount(const char* what, int count, int limit) {
        if (count >= 0 && count <= limit) return count;
        Add(out_, "  PROBLEM: %s %d is outside 0 to %d\n", what, count, limit);
        return count < 0 ? 0 : limit;
    }

    void DumpFields() {
        Add(out_, "Fields (%d)\n", I16(kOffFieldCount));
        const int count = CheckedCount("field count", I16(kOffFieldCount), kMaxFields);
        long sum = 0;
        for (int n = 0; n < count; ++n) {
            const int type = I16(kOffFieldTypes + 2 * n);
            const int size = I16(kOffFieldSizes + 2 * n);
            sum += size;
            const std::string name = SlotText(header_.data() + kOffFieldNames + kNameSlot * n,
                                              kNameSlot);
            const int expected = TypeSize(type, size);
            Add(out_, "  %3d  %-31s  %-7s  %4d%s\n", n, name.c_str(), TypeName(type), size,
                expected == size && size > 0 ? "" : "  PROBLEM: size does not fit the type");
        }
        if (sum != I32(kOffRecordSize))
            Add(out_, "  PROBLEM: the field sizes add up to %ld, not the record size %d\n", sum,
                I32(kOffRecordSize));
        fieldCount_ = count;
    }

    std::string FieldName(int n) const {
        if (n < 0 || n >= fieldCount_) return "field " + std::to_string(n) + " (no such field)";
        return SlotText(header_.data() + kOffFieldNames + kNameSlot * n, kNameSlot);
    }

    std::string PartsOf(int k, int parts) const {
        std::string text;
        for (int j = 0; j < parts; ++j) {
            const int at = 2 * (k * kMaxFields + j);
            const int field = I16(kOffPartFields + at);
            char part[160];
            std::snprintf(part, sizeof part, "%s%s [start %d, length %d%s%s]", j ? ", " : "",
                          FieldName(field).c_str(), I16(kOffPartStarts + at),
                          I16(kOffPartLengths + at), *ModeName(I16(kOffPartModes + at)) ? ", " : "",
                          ModeName(I16(kOffPartModes + at)));
            text += part;
        }
        return text;
    }

    std::string NodeText(int32_t position) {
        if (position == -1) return "-1 (empty)";
        if (!InHeap(position, kNodeHeaderSize))
            return std::to_string(position) + " PROBLEM: outside the heap";
        uint8_t count[4];
        file_.ReadAt(position, count, 4);
        const int32_t entries = LoadI32(count);
        return std::to_string(position) + " (" + std::to_string(entries) + " entries" +
               (entries < 1 || entries > kNodeMaxEntries ? ", PROBLEM: not 1 to 200)" : ")");
    }

    void DumpKeys() {
        Add(out_, "Keys (%d)\n", I16(kOffKeyCount));
        const int count = CheckedCount("key count", I16(kOffKeyCount), kMaxKeys);
        if (count == 0) Add(out_, "  PROBLEM: no key; the store refuses to open the table\n");
        for (int k = 0; k < count; ++k) {
            const int partCount = I16(kOffPartCounts + 2 * k);
            const int parts = partCount == -1 ? 1 : partCount;
            const std::string name = SlotText(header_.data() + kOffKeyNames + kNameSlot * k,
                                              kNameSlot);
            Add(out_, "  %d  %s  %s\n", k, name.c_str(), KeyTypeName(I16(kOffKeyTypes + 2 * k)));
            if (parts < 1 || parts > kMaxFields || partCount == 1)
                Add(out_, "     PROBLEM: part count %d is not -1 or 2 to %d\n", partCount,
                    kMaxFields);
            else
                Add(out_, "     parts: %s\n", PartsOf(k, parts).c_str());
            Add(out_, "     root %s, first leaf %s, last leaf %s\n",
                NodeText(I32(kOffRoots + 4 * k)).c_str(),
                NodeText(I32(kOffFirstLeaves + 4 * k)).c_str(),
                NodeText(I32(kOffLastLeaves + 4 * k)).c_str());
        }
    }

    struct FreeListForm {
        const char* title;
        int linkAt;         // where an entry holds the next position
        int sizeAt;         // where it holds its capacity, -1 for none
        int sizeBytes;      // 2 or 4
        bool endsBelowOne;  // chunk links end at any value below 1, others at -1
    };

    // Walks a free list from `head`, bounded by the file, a loop check and
    // kWalkLimit entries.
    void WalkFreeList(const FreeListForm& form, int32_t head, int fixedEntrySize) {
        long long entries = 0, bytes = 0;
        std::string stop;
        std::unordered_set<int32_t> seen;
        const int need = std::max(form.linkAt + 4, form.sizeAt + form.sizeBytes);
        for (int32_t at = head; form.endsBelowOne ? at >= 1 : at != -1;) {
            if (entries >= kWalkLimit) {
                stop = "walk cut off after " + std::to_string(kWalkLimit) + " entries";
                break;
            }
            if (!InHeap(at, need)) {
                stop = "PROBLEM: entry " + std::to_string(at) + " lies outside the heap";
                break;
            }
            if (!seen.insert(at).second) {
                stop = "PROBLEM: the list loops back to " + std::to_string(at);
                break;
            }
            uint8_t entry[8] = {};
            file_.ReadAt(at, entry, need);
            ++entries;
            if (form.sizeAt < 0)
                bytes += fixedEntrySize;
            else
                bytes += form.sizeBytes == 2 ? LoadI16(entry + form.sizeAt)
                                             : LoadI32(entry + form.sizeAt);
            at = LoadI32(entry + form.linkAt);
        }
        Add(out_, "  %-17s head %d, %lld entries, %lld bytes%s%s\n", form.title, head, entries,
            bytes, stop.empty() ? "" : "; ", stop.c_str());
    }

    void DumpFreeLists() {
        Add(out_, "Free lists\n");
        // A freed trimmed slot keeps its length first and links after it.
        if (I16(kOffTrimFlag) == 0)
            WalkFreeList({"record slots:", 2, 0, 2, false}, I32(kOffRecordFree), 0);
        else
            WalkFreeList({"record slots:", 0, -1, 0, false}, I32(kOffRecordFree),
                         I32(kOffRecordSize));
        WalkFreeList({"duplicate blocks:", 0, -1, 0, false}, I32(kOffDupFree), kDupBlockSize);
        WalkFreeList({"chunk segments:", 0, 4, 4, true}, I32(kOffChunkFree), 0);
    }

    platform::TableFile& file_;
    std::string& out_;
    std::vector<uint8_t> header_;
    int64_t length_ = 0;
    int fieldCount_ = 0;
};

}  // namespace

bool DumpTableFile(const std::string& path, std::string& out, std::string& error) {
    platform::TableFile file(16);
    const int code = file.Open(path, platform::kTableModeShared);
    if (code != 0) {
        error = std::string("cannot open (") + std::strerror(code) + ")";
        return false;
    }
    try {
        TableDumper(file, out).Run();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}
