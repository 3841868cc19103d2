// The records that cross the boundary have on each target (64-bit Linux, 32-bit Windows) the
// layout their fields give them in order under natural alignment: i32/u32 fields 4 bytes,
// u64 fields 8 bytes aligned to 8 (on 32-bit Windows too), handles and pointers pointer-sized,
// list headers and nodes four pointer-sized words, no packing. A host compiled against the
// headers with any compiler of the target then reads the fields where the library writes them.
#include <gtest/gtest.h>

#include <stddef.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tavo/tavo.h"

namespace {

// Checks the compiler's layout of the boundary records against a layout worked out separately from
// a table. The table pairs each field's real offset and size with a kind, and the kind alone
// decides the size and alignment the field ought to have. The first test walks each record's
// fields in order, adding up expected offsets, and compares these with the real ones and the total
// with sizeof. The second test compares five records with fixed numbers per target, so it does not
// depend on the table or the rule.
enum class Kind { I32, U32, U64, Ptr, List, Node };

size_t SizeOf(Kind kind) {
    switch (kind) {
    case Kind::I32:
    case Kind::U32:
        return 4;
    case Kind::U64:
        return 8;
    case Kind::Ptr:
        return sizeof(void *);
    case Kind::List:
    case Kind::Node:
        return 4 * sizeof(void *);
    }
    // Each kind returns above; this line covers only a value outside the enum.
    return 0;
}

// Scalars and pointers align to their own size, but a list header or node aligns like the single
// pointers it is made of. Using its full size would go wrong: on 32-bit Windows the node of
// AudioFrame follows ts at offset 24, and an alignment of 16 would expect it at 32.
size_t AlignOf(Kind kind) {
    return kind == Kind::List || kind == Kind::Node ? sizeof(void *) : SizeOf(kind);
}

// Holds both sides of the comparison: offset and size come from the compiler, while kind is stated
// by hand and yields the expected values.
struct Field {
    const char *name;
    size_t offset;  // where the compiler put it
    size_t size;
    Kind kind;
};

struct Record {
    const char *name;
    size_t size;
    // The order matters because expected offsets are summed along it; a field out of place or
    // missing in the middle generally shifts the sums away from the real offsets.
    std::vector<Field> fields;  // in declaration order
};

// The null pointer is never followed: sizeof only looks at the type of the expression. The field
// name is also turned into text, for the failure message.
#define TAVO_FIELD(record, field, kind)                                                                                \
    { #field, offsetof(record, field), sizeof(((record *)nullptr)->field), kind }

// Built on the first call and kept for the rest of the run. When a boundary record gains, loses or
// reorders fields, its entry here has to change with it.
const std::vector<Record> &Records() {
    static const std::vector<Record> records = {
        {"RiloListNode",
         sizeof(RiloListNode),
         {TAVO_FIELD(RiloListNode, prev, Kind::Ptr), TAVO_FIELD(RiloListNode, next, Kind::Ptr),
          TAVO_FIELD(RiloListNode, list, Kind::Ptr), TAVO_FIELD(RiloListNode, owner, Kind::Ptr)}},
        {"RiloList",
         sizeof(RiloList),
         {TAVO_FIELD(RiloList, count, Kind::Ptr), TAVO_FIELD(RiloList, reserved, Kind::Ptr),
          TAVO_FIELD(RiloList, last, Kind::Ptr), TAVO_FIELD(RiloList, first, Kind::Ptr)}},
        {"RiloListIter",
         sizeof(RiloListIter),
         {TAVO_FIELD(RiloListIter, current, Kind::Ptr), TAVO_FIELD(RiloListIter, next, Kind::Ptr),
          TAVO_FIELD(RiloListIter, reserved, Kind::Ptr)}},
        {"YuvFrame",
         sizeof(YuvFrame),
         {TAVO_FIELD(YuvFrame, width, Kind::I32), TAVO_FIELD(YuvFrame, height, Kind::I32),
          TAVO_FIELD(YuvFrame, planeY, Kind::Ptr), TAVO_FIELD(YuvFrame, planeU, Kind::Ptr),
          TAVO_FIELD(YuvFrame, planeV, Kind::Ptr), TAVO_FIELD(YuvFrame, strideY, Kind::I32),
          TAVO_FIELD(YuvFrame, strideU, Kind::I32), TAVO_FIELD(YuvFrame, strideV, Kind::I32),
          TAVO_FIELD(YuvFrame, pstCustomData, Kind::Ptr)}},
        {"CustomDataBatch",
         sizeof(CustomDataBatch),
         {TAVO_FIELD(CustomDataBatch, relative, Kind::U32), TAVO_FIELD(CustomDataBatch, syncTsRelative, Kind::U64),
          TAVO_FIELD(CustomDataBatch, syncTsClock, Kind::U64), TAVO_FIELD(CustomDataBatch, itemList, Kind::List),
          TAVO_FIELD(CustomDataBatch, mutex, Kind::Ptr)}},
        {"CustomDataItem",
         sizeof(CustomDataItem),
         {TAVO_FIELD(CustomDataItem, data, Kind::Ptr), TAVO_FIELD(CustomDataItem, ts, Kind::U64),
          TAVO_FIELD(CustomDataItem, node, Kind::Node)}},
        {"CustomDataParam",
         sizeof(CustomDataParam),
         {TAVO_FIELD(CustomDataParam, data, Kind::Ptr), TAVO_FIELD(CustomDataParam, interval, Kind::U32),
          TAVO_FIELD(CustomDataParam, totalTimes, Kind::U32)}},
        {"CustomDataMission",
         sizeof(CustomDataMission),
         {TAVO_FIELD(CustomDataMission, data, Kind::Ptr), TAVO_FIELD(CustomDataMission, interval, Kind::U32),
          TAVO_FIELD(CustomDataMission, totalTimes, Kind::U32), TAVO_FIELD(CustomDataMission, stamp, Kind::U64),
          TAVO_FIELD(CustomDataMission, skipCount, Kind::U32), TAVO_FIELD(CustomDataMission, sentCount, Kind::U32),
          TAVO_FIELD(CustomDataMission, node, Kind::Node)}},
        {"PreviewFrame",
         sizeof(PreviewFrame),
         {TAVO_FIELD(PreviewFrame, width, Kind::I32), TAVO_FIELD(PreviewFrame, height, Kind::I32),
          TAVO_FIELD(PreviewFrame, format, Kind::I32), TAVO_FIELD(PreviewFrame, size, Kind::I32),
          TAVO_FIELD(PreviewFrame, data, Kind::Ptr)}},
        {"VideoProcParam",
         sizeof(VideoProcParam),
         {TAVO_FIELD(VideoProcParam, width, Kind::I32), TAVO_FIELD(VideoProcParam, height, Kind::I32),
          TAVO_FIELD(VideoProcParam, format, Kind::I32), TAVO_FIELD(VideoProcParam, fps, Kind::I32),
          TAVO_FIELD(VideoProcParam, syncTsType, Kind::I32), TAVO_FIELD(VideoProcParam, d3dMode, Kind::I32)}},
        {"WaterMarkParam",
         sizeof(WaterMarkParam),
         {TAVO_FIELD(WaterMarkParam, imagePath, Kind::Ptr), TAVO_FIELD(WaterMarkParam, x, Kind::I32),
          TAVO_FIELD(WaterMarkParam, y, Kind::I32), TAVO_FIELD(WaterMarkParam, frameWidth, Kind::I32),
          TAVO_FIELD(WaterMarkParam, frameHeight, Kind::I32)}},
        {"AudioFrame",
         sizeof(AudioFrame),
         {TAVO_FIELD(AudioFrame, data, Kind::Ptr), TAVO_FIELD(AudioFrame, len, Kind::I32),
          TAVO_FIELD(AudioFrame, sampleRate, Kind::I32), TAVO_FIELD(AudioFrame, channels, Kind::I32),
          TAVO_FIELD(AudioFrame, ts, Kind::U64), TAVO_FIELD(AudioFrame, node, Kind::Node)}},
        {"AudioProcParam",
         sizeof(AudioProcParam),
         {TAVO_FIELD(AudioProcParam, reserved, Kind::I32), TAVO_FIELD(AudioProcParam, sampleRate, Kind::I32),
          TAVO_FIELD(AudioProcParam, channels, Kind::I32), TAVO_FIELD(AudioProcParam, frameBytes, Kind::I32)}},
    };
    return records;
}

#undef TAVO_FIELD

// Gives the next multiple of alignment, or value itself when it already is one: with alignment 8,
// 12 becomes 19 / 8 * 8 = 16, and 16 stays 23 / 8 * 8 = 16. The alignment must not be 0.
size_t RoundUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

TEST(AbiLayout, EveryRecordHasTheNaturalLayoutOfItsFieldsInOrder) {
    for (const Record &record : Records()) {
        SCOPED_TRACE(record.name);
        size_t offset = 0;
        size_t alignment = 1;
        for (const Field &field : record.fields) {
            SCOPED_TRACE(field.name);
            // Skips the padding before the field. In CustomDataBatch the u32 ends at 4, so the u64
            // after it is expected at 8.
            offset = RoundUp(offset, AlignOf(field.kind));
            EXPECT_EQ(field.offset, offset);
            EXPECT_EQ(field.size, SizeOf(field.kind));
            // Advances by the expected size, not the compiler's, so the expected offsets stay
            // independent of what is being checked. EXPECT lets the loop go on after a mismatch
            // and report later fields too.
            offset += SizeOf(field.kind);
            alignment = std::max(alignment, AlignOf(field.kind));
        }
        // The size is rounded to the strictest field alignment, so that records in an array stay
        // aligned. On 32-bit Windows the fields of CustomDataBatch end at 44, and its u64 fields
        // raise the size to 48.
        EXPECT_EQ(record.size, RoundUp(offset, alignment)) << "no field left out, no packing";
    }
}

// The two targets' figures for the records hosts allocate themselves, written out: a change of
// the rule above cannot move both the rule and the expectation.
TEST(AbiLayout, TheTargetsOwnSizes) {
    struct Sizes {
        size_t yuvFrame, customDataBatch, audioFrame, customDataParam, waterMarkParam;
    };
#if defined(_WIN32) && !defined(_WIN64)
    // The values follow the order of the members of Sizes; all are size_t, so a swapped pair would
    // still compile. AudioFrame: a pointer and three i32 fill 16 bytes, ts ends at 24 and the
    // 16-byte node at 40.
    const Sizes expected = {36, 48, 40, 12, 20};  // 32-bit Windows: 4-byte pointers, u64 aligned to 8
#elif defined(__x86_64__) && defined(__linux__)
    // YuvFrame: two i32 fill 8 bytes, three pointers reach 32, three strides end at 44, and the
    // last pointer is aligned to 48 and ends at 56.
    const Sizes expected = {56, 64, 64, 16, 24};  // 64-bit Linux
#else
#error "no expected layout for this target"
#endif
    EXPECT_EQ(sizeof(YuvFrame), expected.yuvFrame);
    EXPECT_EQ(sizeof(CustomDataBatch), expected.customDataBatch);
    EXPECT_EQ(sizeof(AudioFrame), expected.audioFrame);
    EXPECT_EQ(sizeof(CustomDataParam), expected.customDataParam);
    EXPECT_EQ(sizeof(WaterMarkParam), expected.waterMarkParam);
}

}  // namespace
