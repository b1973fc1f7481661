/*
 * Runs worksheet XML fragments through the data validation and conditional format readers and
 * compares the returned rules field by field. A validation rule keeps its source element in
 * raw_xml, and the save test passes such a rule to data_validation_xml_for_save to see when that
 * text is reused and when its sqref is rewritten. The conditional format test runs two readers
 * over one sheet, because the list of rules and the list of ranges leave out different elements.
 * Rectangles are written as first row, first column, last row, last column, counted from 1, so
 * C4:D9 is {4, 3, 9, 4}.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader/conditional_formats.hpp"
#include "reader/validations.hpp"

using namespace korvane::reader;

TEST(XlsxDataValidations, RulesFromTheFirstContainer) {
    const std::string list =
        R"(<dataValidation type="list" allowBlank="1" showInputMessage="true" showErrorMessage="TRUE" errorStyle="warning" )"
        R"(errorTitle="" error="Pick one &amp; only one" promptTitle="T" prompt="p" sqref="B3 c4:D9 E  A1:B2:C3"><formula1>"a,b,c"</formula1></dataValidation>)";
    const std::string whole =
        R"(<dataValidation operator="between" allowBlank="yes" sqref="A1"><formula1>&lt;5</formula1><formula2></formula2></dataValidation>)";
    // The x: prefix does not keep this rule from being read, even though its container has none.
    const std::string empty_formula = R"(<x:dataValidation type="whole" sqref=""><x:formula1/></x:dataValidation>)";
    // The Z1 rule stands in a second container and must not show up, which is why three rules are
    // expected and not four.
    const std::string sheet = "<worksheet><sheetData/><dataValidations count=\"3\">" + list + whole + empty_formula +
                              "</dataValidations><dataValidations><dataValidation type=\"date\" sqref=\"Z1\"/></dataValidations></worksheet>";
    auto rules = xlsx_data_validations(sheet);
    ASSERT_EQ(rules.size(), 3u);

    const DataValidationRule& a = rules[0];
    EXPECT_EQ(a.validation_type, "list");
    // A missing operator stays absent, while a missing type is filled in as "none" (see the second
    // rule).
    EXPECT_EQ(a.operator_, std::nullopt);
    EXPECT_EQ(a.formula1, "\"a,b,c\"");
    EXPECT_EQ(a.formula2, std::nullopt);
    // The source spells these three flags "1", "true" and "TRUE", and all of them read as true;
    // "yes" in the second rule reads as false.
    EXPECT_TRUE(a.allow_blank);
    EXPECT_TRUE(a.show_input_message);
    EXPECT_TRUE(a.show_error_message);
    EXPECT_EQ(a.error_style, "warning");
    EXPECT_EQ(a.error_title, "");  // an empty attribute is an empty text, not absence
    EXPECT_EQ(a.error, "Pick one & only one");
    EXPECT_EQ(a.prompt_title, "T");
    EXPECT_EQ(a.prompt, "p");
    // Entries that do not read as a cell or a two-corner range are left out.
    EXPECT_EQ(a.sqref, (std::vector<CellRect>{{3, 2, 3, 2}, {4, 3, 9, 4}}));
    // The raw text is the element as it stood in the sheet, with &amp; still encoded, although the
    // error field above holds the decoded text.
    EXPECT_EQ(a.raw_xml, list);
    EXPECT_FALSE(a.sqref_moved);

    const DataValidationRule& b = rules[1];
    EXPECT_EQ(b.validation_type, "none");
    EXPECT_EQ(b.operator_, "between");
    EXPECT_FALSE(b.allow_blank);
    EXPECT_EQ(b.formula1, "<5");
    EXPECT_EQ(b.formula2, "");  // open and close tag with nothing between: an empty formula
    EXPECT_EQ(b.prompt, std::nullopt);
    EXPECT_EQ(b.raw_xml, whole);

    const DataValidationRule& c = rules[2];
    EXPECT_EQ(c.validation_type, "whole");
    EXPECT_EQ(c.formula1, std::nullopt);  // an empty element gives no formula
    EXPECT_TRUE(c.sqref.empty());

    EXPECT_TRUE(xlsx_data_validations("<worksheet><sheetData/></worksheet>").empty());
    // A formula before the rule's element is not kept.
    rules = xlsx_data_validations(R"(<dataValidations><dataValidation sqref="A1"><formula1>1</formula1></dataValidation></dataValidations>)");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].formula1, "1");
}

// The tab arrives as the character reference &#9;, so it has to be decoded before the list is
// split. The double blank adds no entry, lower case c4 is accepted, and E and A1:B2:C3 are
// dropped, which leaves two rectangles.
TEST(XlsxDataValidations, SqrefSeparatedByAnyWhiteSpace) {
    auto rules = xlsx_data_validations(
        R"(<dataValidations><dataValidation sqref="B3  c4:D9&#9;E A1:B2:C3"/></dataValidations>)");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].sqref, (std::vector<CellRect>{{3, 2, 3, 2}, {4, 3, 9, 4}}));
}

// An unmoved rule is saved as its raw text, so parts without a field here, such as imeMode and
// extLst, survive. For a moved rule the old sqref attribute is taken out and a new one is appended
// after the remaining attributes.
TEST(DataValidationXmlForSave, OnlyTheSqrefOfAMovedRuleChanges) {
    const std::string raw =
        R"(<dataValidation type="list" imeMode="off" sqref="A1:A5 C1" showDropDown="1"><formula1>$Z$1:$Z$3</formula1><extLst/></dataValidation>)";
    auto rules = xlsx_data_validations("<dataValidations>" + raw + "</dataValidations>");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(data_validation_xml_for_save(rules[0]), raw);
    // Both ranges go down one row: {2, 1, 6, 1} is written as A2:A6, and the single cell {2, 3, 2,
    // 3} as C2 without a colon.
    rules[0].sqref = {{2, 1, 6, 1}, {2, 3, 2, 3}};
    rules[0].sqref_moved = true;
    EXPECT_EQ(data_validation_xml_for_save(rules[0]),
              R"(<dataValidation type="list" imeMode="off" showDropDown="1" sqref="A2:A6 C2"><formula1>$Z$1:$Z$3</formula1><extLst/></dataValidation>)");
}

// Six elements go in. Rules come from the first, third and fourth, while range lists come from all
// but the fifth, which has no sqref.
TEST(XlsxConditionalFormats, OneRulePerElement) {
    const std::string sheet =
        R"(<worksheet><sheetData/>)"
        // A typed rule with two formulas.
        R"(<conditionalFormatting sqref="A1:A10 C3"><cfRule type="cellIs" dxfId="0" priority="2" operator="between" stopIfTrue="1"><formula>1</formula><formula>&quot;x&lt;y&quot;</formula></cfRule></conditionalFormatting>)"
        // A data bar: no rule, but its ranges count.
        R"(<conditionalFormatting sqref="B1:B5"><cfRule type="dataBar" priority="3"><dataBar><cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar></cfRule></conditionalFormatting>)"
        // Two rules: the second's attributes, the formulas of both.
        R"(<x:conditionalFormatting sqref="D1:D4"><x:cfRule type="expression" priority="4" dxfId="1" stopIfTrue="1"><x:formula>MOD(ROW(),2)=0</x:formula></x:cfRule>)"
        R"(<x:cfRule type="containsText" priority="+5" operator="containsText" stopIfTrue="TRUE" dxfId="-1"><x:formula>NOT(ISERROR(SEARCH("a",D1)))</x:formula></x:cfRule></x:conditionalFormatting>)"
        // Three formulas: the third joins the second.
        R"(<conditionalFormatting sqref="E1"><cfRule type="cellIs" operator="equal" priority="x"><formula>1</formula><formula>2</formula><formula>3</formula></cfRule></conditionalFormatting>)"
        // No sqref, or the last rule without a type: no rule, no ranges for the first.
        R"(<conditionalFormatting><cfRule type="cellIs"><formula>1</formula></cfRule></conditionalFormatting>)"
        R"(<conditionalFormatting sqref="F1"><cfRule type="cellIs"><formula>1</formula></cfRule><cfRule priority="9"/></conditionalFormatting>)"
        R"(</worksheet>)";
    auto rules = xlsx_conditional_formats(sheet);
    ASSERT_EQ(rules.size(), 3u);

    EXPECT_EQ(rules[0].ranges, (std::vector<CellRect>{{1, 1, 10, 1}, {3, 3, 3, 3}}));
    EXPECT_EQ(rules[0].rule_type, "cellIs");
    EXPECT_EQ(rules[0].operator_, "between");
    EXPECT_EQ(rules[0].formula1, "1");
    EXPECT_EQ(rules[0].formula2, "\"x<y\"");
    EXPECT_EQ(rules[0].priority, 2u);
    // Index 0 is a real value and must stay distinct from an absent dxfId.
    EXPECT_EQ(rules[0].dxf_id, 0u);
    EXPECT_TRUE(rules[0].stop_if_true);
    EXPECT_EQ(rules[0].style, std::nullopt);

    EXPECT_EQ(rules[1].ranges, (std::vector<CellRect>{{1, 4, 4, 4}}));
    EXPECT_EQ(rules[1].rule_type, "containsText");
    EXPECT_EQ(rules[1].operator_, "containsText");
    // Formulas are gathered over the whole element, so formula1 comes from the first cfRule and
    // formula2 from the second, although type, operator and priority are the second's.
    EXPECT_EQ(rules[1].formula1, "MOD(ROW(),2)=0");
    EXPECT_EQ(rules[1].formula2, "NOT(ISERROR(SEARCH(\"a\",D1)))");
    // "+5" is accepted as 5, whereas the dxfId "-1" does not read as an unsigned number and is
    // left absent.
    EXPECT_EQ(rules[1].priority, 5u);
    EXPECT_EQ(rules[1].dxf_id, std::nullopt);
    EXPECT_FALSE(rules[1].stop_if_true);  // "TRUE" is not a true value here

    EXPECT_EQ(rules[2].formula1, "1");
    // The texts "2" and "3" are joined without a separator.
    EXPECT_EQ(rules[2].formula2, "23");
    // The priority "x" is not a number; the field is left empty and the rule is still kept.
    EXPECT_EQ(rules[2].priority, std::nullopt);

    auto ranges = xlsx_conditional_format_ranges(sheet);
    EXPECT_EQ(ranges, (std::vector<std::vector<CellRect>>{
                          {{1, 1, 10, 1}, {3, 3, 3, 3}}, {{1, 2, 5, 2}}, {{1, 4, 4, 4}}, {{1, 5, 1, 5}}, {{1, 6, 1, 6}}}));
}

// The extension list holds an element with the same local name under the x14 prefix, with its
// ranges in a child element and not in an attribute. It must add no rule, whether it stands alone
// or follows the worksheet's own container.
TEST(XlsxDataValidations, OnlyTheWorksheetsOwnElementIsRead) {
    const std::string ext =
        R"(<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="urn:x14"><x14:dataValidations )"
        R"(count="1" xmlns:xm="urn:xm"><x14:dataValidation type="list"><x14:formula1><xm:f>Other!$A$1:$A$3</xm:f>)"
        R"(</x14:formula1><xm:sqref>B1:B9</xm:sqref></x14:dataValidation></x14:dataValidations></ext></extLst>)";
    EXPECT_TRUE(xlsx_data_validations("<worksheet><sheetData/>" + ext + "</worksheet>").empty());
    auto rules = xlsx_data_validations(
        R"(<worksheet><sheetData/><dataValidations><dataValidation type="whole" sqref="A1"/></dataValidations>)" +
        ext + "</worksheet>");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].validation_type, "whole");
}
