"""VBA values, conversions and Format against what VBA's documentation gives, and VBA dates and
Singles where they meet cells and Python.

Every expected text below is written from VBA's documented rules (en-US), not from this engine:
Format's date tokens and named formats, banker's rounding in CInt, CLng and Round, Val's
reading of "&H", exponents and embedded blanks, Currency's four decimals, a Single's seven
significant digits, DateDiff's week and quarter counts, DateAdd at month ends. A Date shows as
this engine writes dates (YYYY-MM-DD, a time as HH:MM:SS).

VBA counts dates from 1899-12-30 without the 29 February 1900 that worksheet serials hold:
CDate(1) is 1899-12-31 in VBA while a cell's serial 1 is 1900-01-01. The cell tests check that a
macro's date lands in the cell as the same calendar day, and reads back as it.
"""
import datetime

import pytest

import korvane


def run_cases(cases, header=""):
    """Runs each (setup, expression) as its own Function and returns the texts the results
    give with & (or "E<number>" for a runtime error)."""
    lines = [header]
    for i, (setup, expr, _) in enumerate(cases, start=1):
        lines += [f"Function Case{i}()", setup, f"Case{i} = {expr}", "End Function"]
    lines += ["Sub Main()", "On Error Resume Next", "Dim r"]
    for i in range(1, len(cases) + 1):
        lines += ["Err.Clear", "r = Empty", f"r = Case{i}()",
                  f'If Err.Number <> 0 Then Cells({i}, 1).Value = "\'E" & Err.Number Else Cells({i}, 1).Value = "\'" & r']
    lines.append("End Sub")
    vm = korvane.Vm()
    vm.run("\n".join(lines), "Main")
    return [vm.get_cell(i, 1) for i in range(1, len(cases) + 1)]


def check(cases, header=""):
    got = run_cases(cases, header)
    wrong = [(setup, expr, g, want) for (setup, expr, want), g in zip(cases, got, strict=True) if g != want]
    assert not wrong, wrong


# VBA's own calendar before 1 March 1900, and Format over dates before 1899-12-30.
DATES_BEFORE_1900_03 = [
    ("", "CDate(1)", "1899-12-31"),
    ("", "CDate(0)", "00:00:00"),
    ("", "CDate(-1.25)", "1899-12-29 06:00:00"),
    ("", "CDbl(DateSerial(1900, 1, 1))", "2"),
    ("", "CDbl(#1/15/1900#)", "16"),
    ("", "CDbl(DateSerial(1900, 3, 1))", "61"),
    ("", "DateSerial(1900, 2, 28) + 1", "1900-03-01"),
    ("", "Weekday(CDate(1))", "1"),
    ("", "Day(CDate(60))", "28"),
    ("", 'Format(-49, "dd/mm/yyyy")', "11/11/1899"),
    ("", 'Format(0, "yyyy-mm-dd")', "1899-12-30"),
    ("", 'Format(-1.25, "yyyy-mm-dd hh:nn")', "1899-12-29 06:00"),
    ("", 'Format(2, "dddd d mmmm yyyy")', "Monday 1 January 1900"),
    ("", 'Format(60, "mmm d")', "Feb 28"),
    ("", 'Format(1, "Long Date")', "Sunday, December 31, 1899"),
    ("", 'Format(#7/4/1776#, "Short Date")', "7/4/1776"),
    ("", 'Format(2958465, "yyyy-mm-dd")', "9999-12-31"),
]

# Every common token on Tuesday 5 March 2024, 14:07:09.
D = "#3/5/2024 2:07:09 PM#"
DATE_TOKENS = [("", f'Format({D}, "{code}")', want) for code, want in [
    ("d", "5"), ("dd", "05"), ("ddd", "Tue"), ("dddd", "Tuesday"), ("m", "3"), ("mm", "03"), ("mmm", "Mar"),
    ("mmmm", "March"), ("yy", "24"), ("yyyy", "2024"), ("h", "14"), ("hh", "14"), ("n", "7"), ("nn", "07"),
    ("s", "9"), ("ss", "09"), ("h:nn AM/PM", "2:07 PM"), ("h:nn am/pm", "2:07 pm"), ("hh:mm:ss", "14:07:09"),
    ("q", "1"), ("y", "65"), ("w", "3"), ("ww", "10"), ("ddddd", "3/5/2024"), ("dddddd", "Tuesday, March 5, 2024"),
    ("General Date", "3/5/2024 2:07:09 PM"), ("Long Date", "Tuesday, March 5, 2024"), ("Medium Date", "05-Mar-24"),
    ("Short Date", "3/5/2024"), ("Long Time", "2:07:09 PM"), ("Medium Time", "02:07 PM"), ("Short Time", "14:07"),
]] + [
    ("", 'Format(#3/5/2024#, "General Date")', "3/5/2024"),
    ("", 'Format(TimeSerial(14, 7, 9), "General Date")', "2:07:09 PM"),
]

NUMBER_FORMATS = [("", f'Format({x}, "{code}")', want) for x, code, want in [
    (1234.5, "Currency", "$1,234.50"), (-1234.5, "Currency", "($1,234.50)"), (1234.5, "Fixed", "1234.50"),
    (0.5, "Fixed", "0.50"), (1234.5, "Standard", "1,234.50"), (0.256, "Percent", "25.60%"),
    (1234.5, "Scientific", "1.23E+03"), (0, "Yes/No", "No"), (2, "Yes/No", "Yes"), (0, "True/False", "False"),
    (-1, "On/Off", "On"), (1234.5, "#,##0.00;(#,##0.00);\\-", "1,234.50"),
    (-1234.5, "#,##0.00;(#,##0.00);\\-", "(1,234.50)"), (0, "#,##0.00;(#,##0.00);\\-", "-"),
    (0.256, "0.0%", "25.6%"), (123456789, "000-00-0000", "123-45-6789"), (-5, "0.00", "-5.00"),
    ("1E+20", "#,##0", "100,000,000,000,000,000,000"), (1234567.891, "#,##0.00", "1,234,567.89"),
    ("1.5E-07", "0.00E+00", "1.50E-07"),
]] + [
    ("", 'Format("abc", "@@@@@")', "  abc"), ("", 'Format("abc", "!@@@@@")', "abc  "),
    ("", 'Format("Hello", ">")', "HELLO"), ("", 'Format("Hello", "<")', "hello"),
    ("", 'Format("123456789", "@@@-@@-@@@@")', "123-45-6789"), ("", "Format(5)", "5"),
    ("", "Format(0.1 + 0.2)", "0.3"),
]

SINGLES = [
    ("Dim s As Single: s = 0.1", "s", "0.1"),
    ("Dim s As Single: s = 0.1", "CStr(s)", "0.1"),
    ("Dim s As Single: s = 0.1", "Str(s)", " 0.1"),
    ("Dim s As Single: s = 0.1", "Format(s)", "0.1"),
    ("Dim s As Single: s = 1 / 3", "s", "0.3333333"),
    ("Dim s As Single: s = 0.1", "CDbl(s)", "0.100000001490116"),
    ("Dim s As Single: s = 0.1", "s * 3", "0.3"),
    ("Dim s As Single: s = 0.1", "s + 0.5", "0.600000001490116"),
    ("Dim s As Single: s = 16777217", "s", "1.677722E+07"),
    ("Dim s As Single: s = 0.1", "TypeName(s * 2)", "Single"),
    ("Dim s As Single: Dim d As Double: s = 0.1: d = s", "d", "0.100000001490116"),
    ("Dim s As Single: s = 1.23456789", "VarType(s)", "4"),
    ("Dim s As Single: s = 1E+39", "s", "E6"),
]

CURRENCY = [
    ("", "CCur(0.1) * 3 = 0.3", "True"),
    ("Dim c As Currency: c = 0.1: c = c * 3", "c = 0.3", "True"),
    ("Dim c As Currency: Dim i As Long: For i = 1 To 10: c = c + 0.1: Next", "c = 1", "True"),
    ("", "CCur(1.23456)", "1.2346"),
    ("", "CCur(123456789012.3456)", "123456789012.3456"),
    ("", "TypeName(CCur(1) * 2)", "Currency"),
    ("", "CCur(1) / 4", "0.25"),
    ("", "CCur(1E+15)", "E6"),
    # A Currency is a 64-bit count of ten-thousandths: every digit of its range, exact sums and
    # products, and Overflow (error 6) just past -922,337,203,685,477.5808 and
    # 922,337,203,685,477.5807.
    ("", 'CCur("922337203685477.5807")', "922337203685477.5807"),
    ("", 'Str(CCur("922337203685477.5807")) & "|" & CStr(CCur("-922337203685477.5808"))',
     " 922337203685477.5807|-922337203685477.5808"),
    ("", 'CCur("922337203685477.5808")', "E6"),
    ("", "922337203685477.5807@", "922337203685477.5807"),
    ("", "922337203685477.5807@ + 0.0001", "E6"),
    ("", "-922337203685477.5807@ - 0.0001@", "-922337203685477.5808"),
    ("", "-(-922337203685477.5807@ - 0.0001@)", "E6"),
    # The Double literal 922337203685477.5807 is 922337203685477.625, past the range.
    ("", "CCur(922337203685477.5807)", "E6"),
    ("Dim c As Currency: Dim i As Long: c = 900000000000000@: For i = 1 To 10: c = c + 0.1: Next", "c",
     "900000000000001"),
    ("Dim c As Currency: c = 900000000000000.0001@", "(c = 900000000000000@) & (c > 900000000000000@)", "FalseTrue"),
    ('Dim c As Currency, d As Currency: c = "123456789012345.6789": d = c', "d * 2", "246913578024691.3578"),
    ("", 'CCur("99999999999.9999") * CCur("9000")', "899999999999999.1"),
    ("", 'CCur("1.2345") * CCur("1.2345")', "1.524"),
    ("", 'CCur(0.00025) & " " & CCur(2.00025) & " " & CCur("0.00035") & " " & CCur("0.00025")',
     "0.0002 2.0002 0.0004 0.0002"),
    ("", "CStr(CCur(1.5)) & TypeName(922337203685477.5807@) & VarType(CCur(1))", "1.5Currency6"),
    ("", "TypeName(CCur(1) / CCur(3)) & TypeName(CCur(1) * 0.5) & TypeName(CCur(1) + 1)", "DoubleCurrencyCurrency"),
    ("", 'Format(CCur("922337203685477.5807"), "#,##0.0000")', "922,337,203,685,477.5807"),
    ("", 'Format(CCur("123456789012345.6789"), "0.00")', "123456789012345.68"),
    ("", 'Format(-922337203685477.5807@ - 0.0001@, "0.0000;(0.0000)")', "(922337203685477.5808)"),
    # As in VBA, the literal 922337203685477.5808@ is past the range before it is negated.
    ("", "-922337203685477.5808@", "E6"),
]

# What rounds a Currency exactly, near the ends of its range where its double is off by more than
# half a ten-thousandth: \, Mod and CLngLng take the whole number with ties to even, Round keeps a
# Currency, a text with separators, a "$", parentheses or an exponent keeps every digit, and
# FormatNumber and FormatCurrency print the amount held. \ and Mod give 64-bit whole numbers
# (VBA's Long would overflow here); the rounding of their Currency operand is VBA's.
CURRENCY_EXACT = [
    ("", 'CCur("922337203685476.5001") \\ 1', "922337203685477"),
    ("", 'CCur("922337203685477.4999") \\ 1', "922337203685477"),
    ("", 'CCur("922337203685474.5") \\ 1 & " " & CCur("922337203685475.5") \\ 1', "922337203685474 922337203685476"),
    ("", 'CCur("922337203685476.5001") Mod 10 & " " & CCur("-922337203685477.4999") Mod 10', "7 -7"),
    ("", '1 Mod CCur("0.4")', "E11"),
    ("", 'CLngLng(CCur("922337203685476.5001")) & " " & CLngLng(CCur("-922337203685477.4999"))',
     "922337203685477 -922337203685477"),
    ("", 'CCur("1,234,567,890,123.4567")', "1234567890123.4567"),
    ("", 'CCur("9.223372036854775807E14") & " " & CCur("92233720368547758.07E-2")',
     "922337203685477.5807 922337203685477.5807"),
    ("", 'CCur("922337203685476.12345") & " " & CCur("922337203685476.12355")', "922337203685476.1234 922337203685476.1236"),
    ("", 'CCur("($922,337,203,685,477.5808)")', "-922337203685477.5808"),
    ("", 'CCur("922337203685477.58075")', "E6"),
    ("", 'CCur("1E15")', "E6"),
    ("", 'Round(CCur("922337203685477.5807"), 2) & " " & TypeName(Round(CCur("2.5")))', "922337203685477.58 Currency"),
    ("", 'Round(CCur("-900719925474099.2345"), 3) & " " & Round(CCur("922337203685476.5"))',
     "-900719925474099.234 922337203685476"),
    ("", 'Round(CCur("922337203685477.5807"))', "E6"),
    ("", 'FormatCurrency(CCur("922337203685477.5807")) & " " & FormatNumber(CCur("922337203685477.5807"), 4)',
     "$922,337,203,685,477.58 922,337,203,685,477.5807"),
    ("", 'FormatNumber(CCur("-900719925474099.2346"), 3)', "-900,719,925,474,099.235"),
]

CONVERSIONS = [
    ("", "CInt(2.5)", "2"), ("", "CInt(3.5)", "4"), ("", "CInt(-2.5)", "-2"), ("", 'CInt("2.5")', "2"),
    ("", "CLng(2.5)", "2"), ("", "CLng(-3.5)", "-4"), ("", "Round(2.5)", "2"), ("", "Round(3.5)", "4"),
    ("", "Round(-2.5)", "-2"), ("", "Round(0.125, 2)", "0.12"), ("", "CInt(32768)", "E6"),
    ("", 'CInt("1,234")', "1234"), ("", 'CDbl("1,234.5")', "1234.5"), ("", 'CDbl("$1,234.50")', "1234.5"),
    ("", 'CDbl("(5)")', "-5"), ("", 'CDbl("&H10")', "16"), ("", 'CLng("&HFFFF")', "-1"), ("", 'CDbl(" 12 ")', "12"),
    ("", 'CDbl("1e3")', "1000"),
    ("", 'Val("1,234")', "1"), ("", 'Val("&H10")', "16"), ("", 'Val("&HFFFF")', "-1"), ("", 'Val("&O17")', "15"),
    ("", 'Val("    1615 198th Street N.E.")', "1615198"), ("", 'Val("1.5E3")', "1500"), ("", 'Val("12abc")', "12"),
    ("", 'Val("-3.5x")', "-3.5"), ("", 'Val("")', "0"), ("", 'Val("1e")', "1"),
    ("", "Str(5)", " 5"), ("", "Str(-5)", "-5"), ("", "CStr(1.5)", "1.5"), ("", "CStr(True)", "True"),
    ("", '"1" + 1', "2"), ("", '"1" & 1', "11"), ("", '"1" + "1"', "11"), ("", '"a" + 1', "E13"),
    ("", '"1,000" + 1', "1001"), ("", "True + 1", "0"),
    ("Dim i As Integer: i = 32767: i = i + 1", "i", "E6"),
    ("", "-7 Mod 2", "-1"), ("", "7 Mod -2", "1"), ("", "-7 \\ 2", "-3"), ("", "5.5 Mod 2", "0"),
    ("", "-7.5 \\ 2", "-4"), ("", '"10" Mod 3', "1"),
    ("", "Hex(255)", "FF"), ("", "Hex(CLng(-1))", "FFFFFFFF"), ("", "Oct(CLng(-1))", "37777777777"),
    ("", "Hex(-32769)", "FFFF7FFF"), ("", "Oct(8)", "10"),
    ("", 'IsNumeric("1,234")', "True"), ("", 'IsNumeric("$5")', "True"), ("", 'IsNumeric("&H10")', "True"),
    ("", 'IsNumeric("1e3")', "True"), ("", 'IsNumeric(" 12 ")', "True"), ("", 'IsNumeric("(5)")', "True"),
    ("", 'IsNumeric("")', "False"), ("", 'IsNumeric("abc")', "False"), ("", 'IsNumeric("1.2.3")', "False"),
    ("", 'IsNumeric("-")', "False"), ("", "IsNumeric(True)", "True"), ("", "IsNumeric(Empty)", "True"),
    ("", "IsNumeric(Null)", "False"),
    ("", 'IsDate("1/15/2024")', "True"), ("", 'IsDate("hello")', "False"),
    ("", 'IsDate("12:30")', "True"), ("", "IsDate(45000)", "False"), ("", 'IsDate("2024-02-30")', "False"),
    # A text that is no number is a type mismatch in every conversion.
    ("", 'CDbl("abc")', "E13"), ("", 'CInt("abc")', "E13"), ("", 'CLng("x1")', "E13"), ("", 'CDbl("")', "E13"),
    ("", 'Abs("x")', "E13"),
]

DATE_ARITHMETIC = [
    ("", "#1/1/2024 11:00:00 PM# + TimeSerial(2, 0, 0)", "2024-01-02 01:00:00"),
    ("", 'DateDiff("h", #1/1/2024 11:00:00 PM#, #1/2/2024 1:00:00 AM#)', "2"),
    ("", 'DateDiff("d", #1/1/2024 11:59:00 PM#, #1/2/2024 12:01:00 AM#)', "1"),
    ("", 'DateDiff("n", #1/1/2024 11:59:00 PM#, #1/2/2024 12:01:00 AM#)', "2"),
    ("", 'DateDiff("ww", #12/30/2023#, #1/7/2024#)', "2"),
    ("", 'DateDiff("ww", #1/1/2024#, #1/7/2024#)', "1"),
    ("", 'DateDiff("ww", #1/1/2024#, #1/7/2024#, vbMonday)', "0"),
    ("", 'DateDiff("w", #1/1/2024#, #1/15/2024#)', "2"),
    ("", 'DateDiff("w", #1/1/2024#, #1/14/2024#)', "1"),
    ("", 'DateDiff("q", #12/31/2023#, #1/1/2024#)', "1"),
    ("", 'DateDiff("q", #1/1/2024#, #3/31/2024#)', "0"),
    ("", 'DateDiff("yyyy", #12/31/2023#, #1/1/2024#)', "1"),
    ("", 'DateDiff("yyyy", #1/1/2024#, #12/31/2024#)', "0"),
    ("", 'DateDiff("m", #1/31/2024#, #2/1/2024#)', "1"),
    ("", 'DateDiff("d", #1/2/2024#, #1/1/2024#)', "-1"),
    ("", 'DateAdd("m", 1, #1/31/2024#)', "2024-02-29"),
    ("", 'DateAdd("m", 1, #1/31/2023#)', "2023-02-28"),
    ("", 'DateAdd("yyyy", 1, #2/29/2024#)', "2025-02-28"),
    ("", 'DateAdd("m", -1, #3/31/2024#)', "2024-02-29"),
    ("", 'DateAdd("q", 1, #11/30/2023#)', "2024-02-29"),
    ("", 'DateAdd("d", 1, #12/31/2024#)', "2025-01-01"),
    ("", 'DateAdd("n", 90, #1/1/2024 11:00:00 PM#)', "2024-01-02 00:30:00"),
    ("", "Weekday(#3/5/2024#)", "3"), ("", "Weekday(#3/5/2024#, vbMonday)", "2"),
    ("", "Weekday(#3/5/2024#, 7)", "4"), ("", "Weekday(#3/5/2024#, 0)", "3"),
]


# VBA's integer types: Byte, Integer and Long arithmetic has the wider operand's type and
# overflows past it (error 6); a Variant's number widens instead; Hex and Oct show an Integer's
# 16 bits; a Single with a Long gives a Double.
INTEGER_TYPES = [
    ("Dim i As Integer: i = 32767: i = i + 1", "i", "E6"),
    ("Dim j As Integer, k As Integer: j = 200: k = 200", "j * k", "E6"),
    ("Dim j As Integer, k As Integer: j = 200: k = 100", "TypeName(j * k) & (j * k)", "Integer20000"),
    ("Dim j As Integer, l As Long: j = 200: l = 200", "TypeName(j * l) & (j * l)", "Long40000"),
    ("Dim l As Long, m As Long: l = 2147483647: m = 1", "l + m", "E6"),
    ("Dim b As Byte, c As Byte: b = 200: c = 100", "b + c", "E6"),
    ("Dim b As Byte, c As Byte: b = 2: c = 3", "b - c", "E6"),
    ("Dim b As Byte: b = 300", "b", "E6"),
    ("Dim i As Integer: i = -32768", "-i", "E6"),
    ("Dim i As Integer, j As Integer: i = -32768: j = -1", "i \\ j", "E6"),
    ("Dim i As Integer, v: i = 200: v = i", "TypeName(v * i) & (v * i)", "Long40000"),
    ("Dim i As Integer", "TypeName(i) & VarType(i)", "Integer2"),
    ("Dim b As Byte", "TypeName(b) & VarType(b)", "Byte17"),
    ("Dim l As Long", "TypeName(l) & VarType(l)", "Long3"),
    ("", "TypeName(CInt(2.5)) & CInt(2.5)", "Integer2"),
    ("", "CInt(40000)", "E6"), ("", "CLng(3e9)", "E6"), ("", "CByte(300)", "E6"), ("", "CByte(-1)", "E6"),
    ("Dim i As Integer: i = -1", 'Hex(i) & " " & Oct(i)', "FFFF 177777"),
    ("", 'Hex(CInt(-2)) & " " & Hex(CLng(-1)) & " " & Oct(CLng(-1))', "FFFE FFFFFFFF 37777777777"),
    ("Dim s As Single, l As Long: s = 1.5: l = 3", "TypeName(s * l)", "Double"),
    ("Dim s As Single, i As Integer: s = 1.5: i = 3", "TypeName(s * i)", "Single"),
    ("", "CCur(123456789012.3456) * 10", "1234567890123.456"),
]

# A literal has a type: a whole number within -32768..32767 is an Integer, within Long's range a
# Long, past it a Double; a type character (% & ! # @) or &H/&O digits decide otherwise.
LITERALS = [
    ("", "200 * 200", "E6"),
    ("Dim l As Long: l = 200 * 200", "l", "E6"),
    ("", "TypeName(200 * 200&) & (200 * 200&)", "Long40000"),
    ("", "TypeName(200& * 200) & TypeName(CLng(200) * 200)", "LongLong"),
    ("", "32767 + 1", "E6"),
    ("", "TypeName(32768) & TypeName(-32768) & TypeName(32767) & TypeName(3000000000)", "LongLongIntegerDouble"),
    ("", "TypeName(1%) & TypeName(1&) & TypeName(1!) & TypeName(1#) & TypeName(1@) & TypeName(1.5)",
     "IntegerLongSingleDoubleCurrencyDouble"),
    ("", "40000%", "E6"),
    ("", "TypeName(1 / 1) & (7 \\ 2) & TypeName(7 \\ 2) & TypeName(7 Mod 40000)", "Double3IntegerLong"),
    ("", "2147483647 + 1", "E6"),
    ("", "2147483647 + 1#", "2147483648"),
    ("", "&HFFFF & \" \" & &HFFFF& & \" \" & &H10000 & \" \" & &HFFFFFFFF & \" \" & &O177777 & \" \" & &O10",
     "-1 65535 65536 -1 -1 8"),
    ("", "TypeName(&HFF) & TypeName(&HFF&) & TypeName(&H10000)", "IntegerLongLong"),
    ("", "&H7FFF + 1", "E6"),
    ("", "Hex(-1) & \" \" & Hex(-1&) & \" \" & Oct(-1)", "FFFF FFFFFFFF 177777"),
    ("", "TypeName(CByte(1) + 1) & (CByte(255) + 1)", "Integer256"),
    ('Dim s: s = "x"', "s & 1&", "x1"),
    # A Variant's number widens instead of overflowing.
    ("Dim v: v = 200", "v * 200", "40000"),
]

# A Variant keeps the type of the number it holds (TypeName and VarType say Integer, Long or
# Double as for the literal), while its arithmetic widens past the type's range; a cell's number
# and whole results of Double arithmetic are Doubles.
VARIANT_TYPES = [
    ("Dim v: v = 5", "TypeName(v) & VarType(v)", "Integer2"),
    ("v = 5", "TypeName(v) & VarType(v)", "Integer2"),
    ("Dim v: v = 40000", "TypeName(v) & VarType(v)", "Long3"),
    ("Dim v: v = 3000000000", "TypeName(v) & VarType(v)", "Double5"),
    ("Dim v: v = 32767: v = v + 1", "TypeName(v) & v", "Long32768"),
    ("Dim v: v = 2147483647: v = v + 1", "TypeName(v) & v", "Double2147483648"),
    ("Dim v: v = -32768: v = -v", "TypeName(v) & v", "Long32768"),
    ("Dim v, i As Integer: v = 5: i = 32767", "TypeName(v + i) & (v + i)", "Long32772"),
    ("Dim v, w: v = 2: w = 3", "TypeName(v * w) & (v * w)", "Integer6"),
    ('Range("Z9").Value = 7', 'TypeName(Range("Z9").Value + 1) & (Range("Z9").Value + 1)', "Double8"),
    ("", "TypeName(1.5 * 2) & VarType(1.5 * 2) & TypeName(6 / 2) & TypeName(1.5 * 2 + 1)", "Double5DoubleDouble"),
    ("Dim v: v = CLng(7)", "TypeName(v) & TypeName(v \\ 2)", "LongLong"),
]

# An array declared with an element type names it: TypeName gives "Integer()", VarType gives
# vbArray (8192) plus the element's code.
TYPED_ARRAYS = [
    ("Dim a() As Integer: ReDim a(2)", "TypeName(a) & VarType(a)", "Integer()8194"),
    ("Dim s(3) As String", "TypeName(s) & VarType(s)", "String()8200"),
    ("Dim d(1) As Double, b(1) As Boolean, c(1) As Currency, l(1) As Long",
     "TypeName(d) & TypeName(b) & TypeName(c) & TypeName(l)", "Double()Boolean()Currency()Long()"),
    ("Dim v(1)", "TypeName(v) & VarType(v)", "Variant()8204"),
    ("Dim a(1) As Integer", "TypeName(a(0))", "Integer"),
]

# A For counter declared with a type stays that type; VBA coerces the bounds and the step to it.
FOR_COUNTERS = [
    ("Dim i As Integer, n: For i = 1 To 40000: n = n + 1: Next", "n", "E6"),
    ("Dim i As Integer, n: For i = 32760 To 32767: n = i: Next", "n", "E6"),
    ("Dim i As Integer, t: For i = 1 To 3: t = TypeName(i): Next", "t & i", "Integer4"),
    ("Dim i As Byte, t: For i = 3 To 0 Step -1: t = t & i: Next", "t", "E6"),
    ("Dim l As Long, t: For l = 1 To 2: t = TypeName(l): Next", "t & l", "Long3"),
    ("Dim d As Double, t: For d = 1 To 2 Step 0.5: t = t & TypeName(d): Next", "t & d", "DoubleDoubleDouble2.5"),
    ("Dim v, t: For v = 1 To 2: t = TypeName(v): Next", "t & v", "Integer3"),
]

# A type character after a declared name declares its type (n% Integer, l& Long, s$ String,
# f! Single, d# Double, c@ Currency) in Dim, Static, ReDim, module variables, parameters and
# Function names; an assignment then converts as to a variable declared As that type.
TYPE_CHARACTERS = [
    ("Dim n%: n = 40000", "n", "E6"),
    ("Dim n%: n% = 2.5", "TypeName(n) & n", "Integer2"),
    ("Dim l&, m&: m = 40000", "TypeName(l) & TypeName(m) & m", "LongLong40000"),
    ("Dim s$: s = 5: s$ = s$ & 1", "TypeName(s) & s", "String51"),
    ("Dim s$", 'TypeName(s) & "[" & s & "]"', "String[]"),
    ("Dim d#: d = 1", "TypeName(d)", "Double"),
    ("Dim f!: f = 1.1", "TypeName(f) & f", "Single1.1"),
    ("Dim c@: c = 1.23456", "TypeName(c) & c", "Currency1.2346"),
    ("Dim a%(3): a(1) = 2.5", "TypeName(a(1)) & a(1)", "Integer2"),
    ("Dim a%(3): a(1) = 40000", "a(1)", "E6"),
    ("Dim a&(): ReDim a(2): a(0) = 40000", "TypeName(a(0)) & a(0)", "Long40000"),
    ("Dim a(): ReDim a$(2)", "TypeName(a(0))", "String"),
    ("Static k%: k = 40000", "k", "E6"),
    ("", "TypeName(Mi) & TypeName(Ms)", "IntegerString"),
    ("Mi = 40000", "Mi", "E6"),
    ("", "TakeText(5) & TakeInt(2.5) & TakeLong(1)", "String5Integer2Long"),
    ("", "TypeName(NoText()) & TypeName(Half()) & Half()", "StringInteger3"),
    ("", "TypeName(AsText()) & AsText()", "String5"),
    ("", "Big()", "E6"),
    # & after a name still joins texts where it cannot be a type character.
    ('Dim a, b: a = "x": b = "y"', "a&b & a&(b) & a&\"z\"", "xyxyxz"),
]

# Procedures and module variables the TYPE_CHARACTERS cases use.
TYPE_CHARACTER_MODULE = """Private Mi%
Public Ms$
Function TakeText(v$)
TakeText = TypeName(v) & v
End Function
Function TakeInt(ByVal v%)
TakeInt = TypeName(v) & v
End Function
Function TakeLong(v&)
TakeLong = TypeName(v)
End Function
Function NoText$()
End Function
Function Half%()
Half = 2.6
End Function
Function AsText() As String
AsText = 5
End Function
Function Big%()
Big = 40000
End Function"""


def test_type_characters_declare_types():
    check(TYPE_CHARACTERS, header=TYPE_CHARACTER_MODULE)


# DefInt I-N, DefStr S, DefDbl D, DefCur Y give names beginning with those letters their type
# where nothing else declares one: undeclared variables, Dim without As, parameters, Function
# results and module variables; As and type characters still decide.
DEF_TYPES = [
    ("ix = 7.6", "TypeName(ix) & ix", "Integer8"),
    ("kk = 40000", "kk", "E6"),
    ("Dim n", "TypeName(n) & n", "Integer0"),
    ("Dim sx, dz", "TypeName(sx) & TypeName(dz)", "StringDouble"),
    ("Dim yc: yc = 1.23456", "TypeName(yc) & yc", "Currency1.2346"),
    ("Dim nv As Variant, nl&", "TypeName(nv) & TypeName(nl)", "EmptyLong"),
    ("Dim v", "TypeName(v)", "Empty"),
    ("Dim na(2)", "TypeName(na) & TypeName(na(0))", "Integer()Integer"),
    ("For jj = 1 To 3: Next", "TypeName(jj) & jj", "Integer4"),
    ("", "TypeName(Mk) & TypeName(Half(2.6)) & Half(2.6) & TypeName(Stext())", "IntegerDouble1.5String"),
    ("", "TypeName(Kut(2.6)) & Kut(2.6)", "Integer2"),
]

DEF_TYPE_MODULE = """DefInt I-N
DefStr S
DefDbl D
DefCur Y
Dim Mk
Function Half(k)
Half = k / 2
End Function
Function Stext()
End Function
Function Kut(k)
Kut = k / 2
End Function"""


def test_def_types_declare_types_by_first_letter():
    check(DEF_TYPES, header=DEF_TYPE_MODULE)


# A number against a text that is no number: the number is the lesser under either Option
# Compare; Empty against a text is the empty text.
MIXED_ORDER = [
    ('Dim v: v = "ABC"', "(v > 9) & (v < 9) & (9 < v) & (True < v)", "TrueFalseTrueTrue"),
    ('Dim v: v = "abc"', "(v > 9) & (v > 1.5)", "TrueTrue"),
    ('Dim v, e: v = "A"', "(e < v) & (v > e)", "TrueTrue"),
    ('Dim v: v = "10"', "(v > 9) & (v < 11)", "TrueTrue"),
]


@pytest.mark.parametrize("cases", [DATES_BEFORE_1900_03, DATE_TOKENS, NUMBER_FORMATS, SINGLES, CURRENCY, CURRENCY_EXACT,
                                   CONVERSIONS, DATE_ARITHMETIC, INTEGER_TYPES, LITERALS, VARIANT_TYPES, TYPED_ARRAYS,
                                   FOR_COUNTERS],
                         ids=["dates_before_1900_03", "date_tokens", "number_formats", "singles", "currency", "currency_exact",
                              "conversions", "date_arithmetic", "integer_types", "literals", "variant_types",
                                  "typed_arrays", "for_counters"])
def test_documented_values(cases):
    check(cases)


def test_currency_written_to_a_cell_is_its_double():
    vm = korvane.Vm()
    vm.run('Sub Main()\nCells(1, 1).Value = CCur("922337203685477.5807")\n'
           'Cells(2, 1).Value = CCur("0.1") + CCur("0.2")\nEnd Sub', "Main")
    assert vm.get_cell(1, 1) == 922337203685477.5807
    assert vm.get_cell(2, 1) == 0.3


def test_for_counter_of_the_module_is_the_module_variable():
    header = "Dim mk As Integer\nSub Count3()\nFor mk = 1 To 3: Next\nEnd Sub"
    check([("Count3", "TypeName(mk) & mk", "Integer4")], header=header)


@pytest.mark.parametrize("option", ["", "Option Compare Binary", "Option Compare Text"])
def test_numbers_order_before_texts(option):
    check(MIXED_ORDER, header=option)


@pytest.mark.parametrize("option, want", [("Option Compare Text", ["True", "True", "True", "True"]),
                                          ("Option Compare Binary", ["False", "False", "False", "True"])])
def test_option_compare_decides_text_comparisons(option, want):
    exprs = ['"a" = "A"', '"a" < "B"', '"abc" Like "A*"', '"A-1" Like "[!0-9]-#"']
    check([("", e, w) for e, w in zip(exprs, want, strict=True)], header=option)


def test_like_patterns():
    check([("", '"a1" Like "[a-z]#"', "True"), ("", '"*" Like "[*]"', "True"), ("", '"b" Like "[!a]"', "True"),
           ("", '"ab" Like "a?"', "True"), ("", '"abc" Like "a?"', "False")])


def test_dates_cross_into_cells_as_the_same_calendar_day():
    """A macro's Date lands in a cell as the serial a worksheet gives that day, formatted as a
    date; a day before 1900, which no cell serial names, as its text; CDate(0), VBA's midnight
    without a date, as a time. Read back, each date is the Date the macro wrote."""
    writes = [
        ("#1/15/1900#", datetime.date(1900, 1, 15), "1/15/1900"),
        ("DateSerial(1900, 1, 1)", datetime.date(1900, 1, 1), "1/1/1900"),
        ("#2/28/1900#", datetime.date(1900, 2, 28), "2/28/1900"),
        ("#3/1/1900#", datetime.date(1900, 3, 1), "3/1/1900"),
        ("#3/5/2024#", datetime.date(2024, 3, 5), "3/5/2024"),
        ("#1/15/1900 6:00:00 AM#", datetime.datetime(1900, 1, 15, 6), "1/15/1900 6:00"),
        ("CDate(1)", "1899-12-31", "1899-12-31"),
        ("#7/4/1776#", "1776-07-04", "1776-07-04"),
        ("CDate(0)", datetime.time(0, 0), "12:00:00 AM"),
        ("TimeSerial(13, 30, 0)", datetime.time(13, 30), "1:30:00 PM"),
    ]
    lines = ["Sub Main()"]
    for i, (expr, _, _) in enumerate(writes, start=1):
        lines += [f"Cells({i}, 1).Value = {expr}", f"Cells({i}, 2).Value = \"'\" & Cells({i}, 1).Text",
                  f"Cells({i}, 3).Value = (Cells({i}, 1).Value = {expr})",
                  f"Cells({i}, 4).Value = Cells({i}, 1).Value"]
    vm = korvane.Vm()
    vm.run("\n".join(lines + ["End Sub"]), "Main")
    for i, (expr, want, text) in enumerate(writes, start=1):
        got = vm.get_cell(i, 1)
        assert got == want and type(got) is type(want), (expr, got)
        assert vm.get_cell(i, 2) == text, expr
        if not isinstance(want, str):
            assert vm.get_cell(i, 3) is True, expr  # read back as the Date written
        assert vm.get_cell(i, 4) == want, expr  # and written again unchanged


def test_cell_dates_before_march_1900_read_as_their_day_in_vba():
    """Cells holding worksheet serials 1 to 61 as dates (DATE formulas) read in a macro as the
    same calendar days: serial 1 is VBA's 1900-01-01 (its serial 2), serial 59 is 1900-02-28,
    serial 60 (the day that never was) and 61 are 1900-03-01."""
    days = [1, 2, 31, 59, 60, 61, 62]
    vm = korvane.Vm()
    lines = ["Sub Main()"]
    for i, n in enumerate(days, start=1):
        lines += [f'Cells({i}, 1).Formula = "=DATE(1900, 1, {n})"',
                  f"Cells({i}, 2).Value = \"'\" & Format(Cells({i}, 1).Value, \"yyyy-mm-dd\")",
                  f"Cells({i}, 3).Value = CDbl(Cells({i}, 1).Value)"]
    vm.run("\n".join(lines + ["End Sub"]), "Main")
    want_days = [datetime.date(1900, 1, 1) + datetime.timedelta(days=n - 1 if n < 60 else max(n - 2, 59))
                 for n in days]
    assert [vm.get_cell(i, 2) for i in range(1, len(days) + 1)] == [d.isoformat() for d in want_days]
    vba_serials = [(d - datetime.date(1899, 12, 30)).days for d in want_days]
    assert [vm.get_cell(i, 3) for i in range(1, len(days) + 1)] == vba_serials


def test_singles_and_currency_reach_cells_as_their_numbers():
    source = """Sub Main()
    Dim s As Single, c As Currency
    s = 0.1
    c = 0.1
    c = c * 3
    Range("A1").Value = s
    Range("A2").Value = c
    Range("A3").Value = s * 3
End Sub
"""
    vm = korvane.Vm()
    vm.run(source, "Main")
    # A Single is widened to the Double it holds, as VBA writes it to a cell.
    assert vm.get_cell(1, 1) == 0.10000000149011612
    assert vm.get_cell(2, 1) == 0.3
    assert vm.get_cell(3, 1) == 0.30000001192092896


def test_variables_report_dates_in_vbas_calendar():
    source = """Sub Main()
    Dim early, day1, midnight, modern
    early = #7/4/1776#
    day1 = CDate(1)
    midnight = CDate(0)
    modern = #3/5/2024 2:07:09 PM#
End Sub
"""
    vm = korvane.Vm()
    vm.run(source, "Main")
    got = vm.variables()
    assert got["early"] == datetime.date(1776, 7, 4)
    assert got["day1"] == datetime.date(1899, 12, 31)
    assert got["midnight"] == datetime.time(0, 0)
    assert got["modern"] == datetime.datetime(2024, 3, 5, 14, 7, 9)


# Number formats of loaded cells and what Range.Value makes of the number (Excel's documented
# rule: Value gives Date for date and time formats and Currency for currency formats; Value2
# gives the Double either way).
CELL_FORMATS = [
    ("yyyy-mm-dd", 45366, "Date"),
    ("m/d/yyyy", 45366, "Date"),
    ("d-mmm-yy", 45366, "Date"),
    ("dd/mm/yyyy hh:mm", 45366.75, "Date"),
    ("h:mm AM/PM", 0.5, "Date"),
    ("[h]:mm:ss", 1.25, "Date"),
    ("[$-409]mmmm yyyy", 45366, "Date"),
    ("$#,##0.00", 1234.5678, "Currency"),
    ('_($* #,##0.00_);_($* (#,##0.00);_($* "-"??_);_(@_)', 1234.5, "Currency"),
    ("[$\u20ac-407] #,##0.00", 99.5, "Currency"),
    ("#,##0.00", 1234.5, "Double"),
    ("0.00E+00", 1234.5, "Double"),
    ("General", 7, "Double"),
    ("[Red]0.00;[Blue]-0.00", 3.25, "Double"),
    ('"Day "0', 4, "Double"),
    ("0%", 0.25, "Double"),
    ("yyyy-mm-dd", -5, "Double"),
]


def test_loaded_cells_read_as_their_formats_type(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    book = openpyxl.Workbook()
    ws = book.active
    for i, (code, number, _) in enumerate(CELL_FORMATS, start=1):
        ws.cell(i, 1, number).number_format = code
    path = tmp_path / "formats.xlsx"
    book.save(path)
    n = len(CELL_FORMATS)
    source = f"""Sub Main()
    Dim i, v, ws As Worksheet
    Set ws = ActiveSheet
    For i = 1 To {n}
        Cells(i, 2).Value = "'" & TypeName(Cells(i, 1).Value) & " " & TypeName(Range("A" & i).Value2) & " " & _
            TypeName(Cells(i, 1)) & " " & TypeName(Range("A" & i).Value)
        ' Value2 through a sheet: Sheets(x).Cells, Worksheets(x).Range, a worksheet variable.
        Cells(i, 5).Value = "'" & TypeName(Sheets(1).Cells(i, 1).Value2) & " " & _
            TypeName(Worksheets(1).Range("A" & i).Value2) & " " & TypeName(ws.Cells(i, 1).Value2) & " " & _
            TypeName(Sheets(1).Cells(i, 1).Value)
    Next
    Cells(5, 4).Value = "'" & TypeName(Sheets(1).Range("A1").Value2) & " " & TypeName(ws.Range("A1").Value)
    v = Range("A1:A{n}").Value
    For i = 1 To {n}
        Cells(i, 3).Value = "'" & TypeName(v(i, 1))
    Next
    v = Range("A1:A{n}").Value2
    Cells(1, 4).Value = "'" & TypeName(v(1, 1)) & " " & TypeName(v(8, 1))
    Cells(2, 4).Value = Year(Range("A1").Value) * 10000 + Month(Range("A1").Value) * 100 + Day(Range("A1").Value)
    Cells(3, 4).Value = "'" & Format(Range("A1").Value) & "|" & Format(Range("A4").Value) & "|" & IsDate(Range("A1").Value)
    Cells(4, 4).Value = "'" & Range("A8").Value & "|" & Range("A8").Value2
    ' Writing what Value read keeps each cell's number.
    Range("A1").Value = Range("A1").Value
    Range("A4").Value = Range("A4").Value
    Range("A8").Value = Range("A8").Value
End Sub
"""
    vm = korvane.load_workbook(str(path))
    vm.run(source, "Main")
    for i, (code, _, kind) in enumerate(CELL_FORMATS, start=1):
        assert vm.get_cell(i, 2) == f"{kind} Double {kind} {kind}", code
        assert vm.get_cell(i, 3) == kind, code
        assert vm.get_cell(i, 5) == f"Double Double Double {kind}", code
    assert vm.get_cell(1, 4) == "Double Double"
    assert vm.get_cell(2, 4) == 20240315
    assert vm.get_cell(3, 4) == "2024-03-15|2024-03-15 18:00:00|True"
    # A Currency holds four decimals: 1234.5678 stays whole.
    assert vm.get_cell(4, 4) == "1234.5678|1234.5678"
    assert vm.get_cell(5, 4) == "Double Date"
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out).active
    assert saved.cell(1, 1).value == datetime.datetime(2024, 3, 15)
    assert saved.cell(1, 1).number_format == "yyyy-mm-dd"
    assert saved.cell(4, 1).value == datetime.datetime(2024, 3, 15, 18)
    assert saved.cell(8, 1).value == 1234.5678
