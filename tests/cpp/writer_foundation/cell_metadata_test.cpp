// The dynamic-array cell metadata of a saved package: the source's record reused, added to a
// part that lacks it, or a new part; whatever is written reads back as holding the record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "writer/cell_metadata.hpp"
#include "writer/part_check.hpp"

using namespace korvane::writer;

namespace {

// The tests call dynamic_array_metadata with an optional metadata part and check the cm number it
// returns, and whether it returns new part text as well. Text it returns is fed back in, and the
// second call must find the record and write nothing. value_metadata_count is tested by itself and
// also serves the first test, to show that adding a cell record leaves the value records alone.
// The constants are pieces from which the cases assemble their parts; kHead leaves the metadata
// element open, so each case closes it.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<metadata "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\" "
    "xmlns:xlrd=\"http://schemas.microsoft.com/office/spreadsheetml/2017/richdata\">";
// Records refer to a type by its one-based place in metadataTypes: t="1" is this type when it
// stands alone and t="2" when kRichType comes first.
const std::string kDynamicType = "<metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" cellMeta=\"1\"/>";
const std::string kRichType = "<metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\"/>";
// The block a record of the dynamic type points to; v="0" names the first one in futureMetadata.
const std::string kDynamicBk =
    "<bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties fDynamic=\"1\" "
    "fCollapsed=\"0\"/></ext></extLst></bk>";

TEST(CellMetadata, RecordReusedAddedOrCreated) {
    struct Case {
        const char* what;
        std::optional<std::string> source;
        // The one-based place of the record in cellMetadata. Behind a rich-value record it is 2;
        // in a part without cellMetadata the added record becomes 1.
        uint32_t cm;
        // Whether new part text is expected. False means the source part can be used as it is.
        bool written;
    } cases[] = {
        {"no part: a new one", std::nullopt, 1, true},
        {"the record as a desktop program writes it",
         kHead + "<metadataTypes count=\"1\">" + kDynamicType + "</metadataTypes><futureMetadata name=\"XLDAPR\" "
                 "count=\"1\">" + kDynamicBk + "</futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/>"
                 "</bk></cellMetadata></metadata>",
         1, false},
        {"behind a rich-value record",
         kHead + "<metadataTypes count=\"2\">" + kRichType + kDynamicType + "</metadataTypes><futureMetadata "
                 "name=\"XLDAPR\" count=\"1\">" + kDynamicBk + "</futureMetadata><cellMetadata count=\"2\"><bk><rc "
                 "t=\"1\" v=\"0\"/></bk><bk><rc t=\"2\" v=\"0\"/></bk></cellMetadata><valueMetadata count=\"1\"><bk>"
                 "<rc t=\"1\" v=\"0\"/></bk></valueMetadata></metadata>",
         2, false},
        {"a part of rich values only: the record added",
         kHead + "<metadataTypes count=\"1\">" + kRichType + "</metadataTypes><futureMetadata name=\"XLRICHVALUE\" "
                 "count=\"1\"><bk><extLst><ext uri=\"{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}\"><xlrd:rvb i=\"0\"/></ext>"
                 "</extLst></bk></futureMetadata><valueMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk>"
                 "</valueMetadata></metadata>",
         1, true},
        {"a type without its record: the record added",
         kHead + "<metadataTypes count=\"1\">" + kDynamicType + "</metadataTypes><cellMetadata count=\"1\"><bk><rc "
                 "t=\"1\" v=\"7\"/></bk></cellMetadata></metadata>",
         2, true},
    };
    // In the last case the existing record has v="7" but the part has no futureMetadata for it to
    // point into. It does not count as the dynamic-array record, so a second one is added behind
    // it and cm is 2.
    for (const auto& c : cases) {
        const DynamicArrayMetadata got = dynamic_array_metadata(c.source);
        EXPECT_EQ(got.cm, c.cm) << c.what;
        // A mismatch ends the test here, because the lines below rely on the text being present
        // exactly when it is expected.
        ASSERT_EQ(got.text.has_value(), c.written) << c.what;
        if (!got.text) continue;
        EXPECT_TRUE(check_xml_part("xl/metadata.xml", *got.text).has_value()) << c.what << "\n" << *got.text;
        // What is written holds the record: read again, it is reused as it stands.
        const DynamicArrayMetadata again = dynamic_array_metadata(*got.text);
        // Had the second reading missed the record and added another, cm would be one higher.
        EXPECT_EQ(again.cm, c.cm) << c.what << "\n" << *got.text;
        EXPECT_FALSE(again.text.has_value()) << c.what << "\n" << *got.text;
        // The value-metadata records that cells' vm attributes name are all still there.
        if (c.source) {
            // vm attributes name value records by position, so a changed count would leave cells
            // pointing at the wrong record.
            EXPECT_EQ(value_metadata_count(*got.text), value_metadata_count(*c.source)) << c.what;
        }
        // The records the source had keep their places.
        if (c.source)
            for (const std::string* kept : {&kRichType, &kDynamicType})
                if (c.source->find(*kept) != std::string::npos) {
                    // The search is for the element's exact text, so a type written back with
                    // reordered or changed attributes fails too.
                    EXPECT_NE(got.text->find(*kept), std::string::npos) << c.what;
                }
    }
}

TEST(CellMetadata, ValueMetadataRecordsCounted) {
    struct Case {
        const char* what;
        std::string part;
        uint32_t count;
    } cases[] = {
        {"an empty text", "", 0},
        {"no valueMetadata", kHead + "<metadataTypes count=\"1\">" + kDynamicType + "</metadataTypes></metadata>", 0},
        {"one record", kHead + "<valueMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></valueMetadata></metadata>", 1},
        // The records are counted, not the count attribute, which may say otherwise.
        {"two records, a wrong count",
         kHead + "<valueMetadata count=\"5\"><bk><rc t=\"1\" v=\"0\"/></bk><bk><rc t=\"1\" v=\"1\"/></bk>"
                 "</valueMetadata></metadata>",
         2},
        {"cell metadata is not value metadata",
         kHead + "<cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata></metadata>", 0},
    };
    // The count looks at the bk elements inside valueMetadata: the part that claims count="5" but
    // holds two gives 2, and a bk under cellMetadata adds nothing.
    for (const auto& c : cases) EXPECT_EQ(value_metadata_count(c.part), c.count) << c.what;
}

}  // namespace
