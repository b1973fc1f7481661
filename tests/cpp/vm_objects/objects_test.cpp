// VBA programs with class modules, Collections, Dictionaries, object variables and With
// blocks, run through the interpreter's multi-module entry: Debug.Print lines and the run's
// failure text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "parser/module_parser.hpp"
#include "vm/interpreter.hpp"

using namespace korvane;
using namespace korvane::vm;

namespace {

// One VBA module of a test program. The name is handed to the interpreter beside the parsed
// source, and for a class it is also written into the class header, so src must hold only the body
// of the class.
struct Module {
    std::string name;
    std::string src;
    bool is_class = false;
};

// What a test can observe of one run. An empty failure means that the run succeeded; lines holds
// what was printed even when the run failed, so a test can check how far the program got before it
// stopped.
struct Outcome {
    std::string failure;
    std::vector<std::string> lines;
};

// Parses each module in the given order, hands them all to the interpreter in one call and starts
// the entry procedure. The caller owns the interpreter, so it can set budgets first, run again on
// the same state, or look at the heaps afterwards.
Outcome run_modules(Interpreter& vm, const std::vector<Module>& modules, const std::string& entry = "Main") {
    std::vector<std::pair<std::string, parser::ast::Program>> progs;
    for (const auto& m : modules) {
        std::string src = m.src;
        // These two header lines are what separates a class module from a standard one here. For
        // the name Pt the source starts with VERSION 1.0 CLASS and then Attribute VB_Name = "Pt".
        if (m.is_class) src = "VERSION 1.0 CLASS\nAttribute VB_Name = \"" + m.name + "\"\n" + src;
        auto p = parser::parse(src);
        // A source that does not parse throws instead of filling Outcome::failure, so a typing
        // mistake in a test program can't pass for the run-time failure that a case expects.
        if (!p) throw std::runtime_error("parse failed: " + p.error().text());
        progs.emplace_back(m.name, std::move(*p));
    }
    auto r = vm.run_sub_multi(progs, entry);
    // The output is copied whole and not cleared here. A test that runs twice on one interpreter
    // and wants only the later lines clears debug_output itself between the runs.
    return Outcome{r ? std::string() : r.error(), vm.out.debug_output};
}

// A new interpreter for each call, so classes, variables and object assignments counted by one
// program can't influence the next.
Outcome run_modules(const std::vector<Module>& modules) {
    Interpreter vm;
    return run_modules(vm, modules);
}

// The body comes without a final line break, which is added here. An empty body is fine and gives
// a Main that does nothing, which suits cases that must fail before Main has anything to do.
std::string sub(const std::string& body) { return "Sub Main()\n" + body + "\nEnd Sub\n"; }

// One row of a table test. Each entry of lines is one Debug.Print with its comma-separated values
// joined by tabs. Leaving out failure means that the program must run to its end without an error.
struct Case {
    const char* name;
    std::vector<Module> modules;
    std::vector<std::string> lines;
    std::string failure = {};
};

// Both comparisons are EXPECTs, so a wrong row shows its failure text and its lines together and
// the rows after it still run. The trace puts the row's name into the message.
void check_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run_modules(c.modules);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.lines, c.lines);
    }
}

// For programs whose standard module is nothing but a Main. When a case needs more procedures or
// module-level declarations, it builds the Module by hand and may still use sub for the Main part.
Module main_module(const std::string& body) { return Module{"Main", sub(body)}; }

}  // namespace

// Positions count from 1 and a fractional one is cut, not rounded. In the first row 10 and 20 are
// added, then 5 goes before position 1, giving 5, 10, 20: the count is 3, item 1 is 5, "KEY" finds
// 20 and Item(1.9) reads position 1 again.
TEST(VmObjects, Collections) {
    // In the row that removes inside For Each, the collection shrinks from three items to one
    // while the loop still visits 1, 2 and 3, so the loop can't be reading live positions. In the
    // array row the order 11, 21, 12, none is (1,1), (2,1), (1,2) and the unset (2,2).
    check_cases({
        {"keys ignore ASCII case, Before inserts, 1.9 reads item 1",
         {main_module("Dim c As New Collection\nc.Add 10\nc.Add 20, \"Key\"\nc.Add 5, , 1\n"
                      "Debug.Print c.Count, c(1), c(\"KEY\"), c.Item(1.9)")},
         {"3\t5\t20\t5"}},
        {"After inserts after the position", {main_module("Dim c As New Collection\nc.Add 1\nc.Add 2\nc.Add 3, , , 1\nDebug.Print c(2)")}, {"3"}},
        {"a numeric string is a key, not a position",
         {main_module("Dim c As New Collection\nc.Add 1\nc.Add 2\nDebug.Print c(\"2\")")}, {}, "Invalid procedure call or argument"},
        {"index 0", {main_module("Dim c As New Collection\nc.Add 1\nDebug.Print c(0)")}, {}, "Invalid procedure call or argument"},
        {"index beyond the count", {main_module("Dim c As New Collection\nc.Add 1\nDebug.Print c(2)")}, {}, "Invalid procedure call or argument"},
        {"duplicate key in another case",
         {main_module("Dim c As New Collection\nc.Add 1, \"ab\"\nc.Add 2, \"AB\"")}, {},
         "This key is already associated with an element of this collection"},
        {"non-ASCII case differs", {main_module("Dim c As New Collection\nc.Add 1, \"\xC3\xA9\"\nDebug.Print c(\"\xC3\x89\")")}, {},
         "Invalid procedure call or argument"},
        {"empty key", {main_module("Dim c As New Collection\nc.Add 1, \"\"")}, {}, "Invalid procedure call or argument"},
        {"both Before and After", {main_module("Dim c As New Collection\nc.Add 1\nc.Add 4, , 1, 1")}, {}, "Invalid procedure call or argument"},
        {"remove by key and position",
         {main_module("Dim c As New Collection\nc.Add 1, \"a\"\nc.Add 2\nc.Add 3\nc.Remove \"A\"\nc.Remove 2\nDebug.Print c.Count, c(1)")},
         {"1\t2"}},
        {"removing inside For Each does not shorten the loop; Exit For ends it",
         {main_module("Dim c As New Collection\nc.Add 1\nc.Add 2\nc.Add 3\nFor Each x In c\nIf c.Count > 1 Then c.Remove 1\n"
                      "Debug.Print x\nIf x = 3 Then Exit For\nNext\nDebug.Print \"after\", c.Count")},
         {"1", "2", "3", "after\t1"}},
        {"objects in a collection are shared",
         {main_module("Dim c As New Collection\nDim d As New Collection\nc.Add d\nd.Add 7\nDebug.Print c(1).Count"),},
         {"1"}},
        {"an object item read as a value", {main_module("Dim c As New Collection\nDim d As New Collection\nc.Add d\nx = c(1)")}, {},
         "Object required Set assignment"},
        {"Add on a name that is no object variable", {main_module("q.Add 1")}, {}, "'q' is Nothing — Set was never called"},
        {"Add on Nothing", {main_module("Dim c As Collection\nc.Add 1")}, {}, "Object variable or With block variable not set"},
        {"a name Add does not have", {main_module("Dim c As New Collection\nc.Add 1, Value:=2")}, {},
         "Collection.Add: unknown argument 'value'"},
        {"a name Remove does not have", {main_module("Dim c As New Collection\nc.Add 1\nc.Remove i:=1")}, {},
         "Collection.Remove: unknown argument 'i'"},
        {"New as an argument: an item, a keyed item, a procedure's object",
         {Module{"Thing", "Public n As Long\n", true},
          Module{"Main", sub("Dim c As New Collection\nc.Add New Thing\nc.Add New Thing, \"b\"\nc(1).n = 4\n"
                             "Debug.Print c.Count, c(1).n, c(\"b\").n, TypeName(c(2)), TypeName(c.Item(1)), TypeName(New Thing)\n"
                             "Show New Thing") +
                         "Sub Show(t As Thing)\nt.n = 9\nDebug.Print TypeName(t), t.n\nEnd Sub\n"}},
         {"2\t4\t0\tThing\tThing\tThing", "Thing\t9"}},
        {"For Each over an array of objects, Nothing included, first subscript fastest",
         {Module{"Thing", "Public n As Long\n", true},
          main_module("Dim v(1 To 2, 1 To 2) As Thing\nSet v(1, 1) = New Thing\nv(1, 1).n = 11\nSet v(2, 1) = New Thing\nv(2, 1).n = 21\n"
                      "Set v(1, 2) = New Thing\nv(1, 2).n = 12\nDim t As Thing\nFor Each t In v\n"
                      "If t Is Nothing Then Debug.Print \"none\" Else Debug.Print t.n\nNext")},
         {"11", "21", "12", "none"}},
        {"Add on a Dictionary-typed... worksheet", {main_module("Dim w As Worksheet\nSet w = ActiveSheet\nw.Add 1")}, {},
         "'w' is not a Collection object variable"},
    });
}

// The array element limit also bounds a Collection. With a limit of 3 the fourth Add is refused,
// and the message gives the size that Add would have produced, 4, and not the current one.
TEST(VmObjects, CollectionBudget) {
    Interpreter vm;
    // Starting from a copy of the interpreter's own budgets leaves the other limits as they were,
    // so only the element limit can end this run.
    Budgets b = vm.budgets;
    b.max_array_elements = 3;
    vm.set_budgets(b);
    auto o = run_modules(vm, {main_module("Dim c As New Collection\nFor i = 1 To 4\nc.Add i\nNext")});
    EXPECT_EQ(o.failure, "BUDGET: VBA Collection element limit exceeded (4; maximum is 3)");
}

// Unlike a Collection, a Dictionary takes a number in parentheses as a key and not as a position,
// and it treats keys of different types as different: after adding the Integer 1, neither the
// Double 1.0 nor the string "1" exists.
TEST(VmObjects, Dictionaries) {
    // The absent-key row traced: reading "a" raises no error and adds it, so the count is 1. Then
    // "b" is added behind it, and writing to "a" and "b" again changes their items without moving
    // them. Items(0) is therefore 1 and Keys(1) is "b". In the text compare row, setting the mode
    // it already has is accepted after an Add; only a change fails.
    check_cases({
        {"keys keep their type: 1, 1.0 and \"1\" differ",
         {main_module("Dim d As New Scripting.Dictionary\nd.Add 1, \"i\"\nDebug.Print d.Exists(1), d.Exists(1.0), d.Exists(\"1\")")},
         {"True\tFalse\tFalse"}},
        {"named arguments say which is the key and which the item, in either order",
         {main_module("Dim d As New Dictionary\nd.Add Key:=\"k\", Item:=1\nd.Add Item:=2, Key:=\"j\"\nd.Add \"p\", 3\n"
                      "Debug.Print d(\"k\"), d(\"j\"), d(\"p\"), d.Exists(1)")},
         {"1\t2\t3\tFalse"}},
        {"text compare: keys found in any case and listed as added; changing the mode after Add fails",
         {main_module("Dim d As New Dictionary\nd.CompareMode = 1\nd.Add \"ABC\", 1\nDebug.Print d.Exists(\"abc\")\nk = d.Keys\nDebug.Print k(0)\n"
                      "d.CompareMode = 1\nd.CompareMode = 0")},
         {"True", "ABC"},
         "Cannot change CompareMode after items have been added"},
        {"invalid mode", {main_module("Dim d As New Dictionary\nd.CompareMode = 2")}, {}, "Invalid CompareMode"},
        {"CreateObject(\"Scripting.Dictionary\"), in any case, is the built-in Dictionary",
         {main_module("Dim d As Object\nSet d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd(\"b\") = 2\n"
                      "Set e = CreateObject(\"SCRIPTING.dictionary\")\ne.Add 1, 1\n"
                      "Debug.Print d.Count, d(\"b\"), d.Exists(\"a\"), e.Count")},
         {"2\t2\tTrue\t1"}},
        {"every other CreateObject stays refused",
         {main_module("Set f = CreateObject(\"Scripting.FileSystemObject\")")}, {},
         "SECURITY: blocked external VBA effect: 'Set f = createobject ...' targets an unmodeled object expression and was "
         "skipped"},
        {"For Each over Keys binds the keys as given",
         {main_module("Dim d As New Dictionary\nd.Add True, 1\nd.Add 2.5, 2\nd.Add 10 ^ 20, 3\nFor Each k In d.Keys\nDebug.Print k & \"|\"\nNext")},
         {"True|", "2.5|", "1E+20|"}},
        {"absent key read adds the key with an Empty item; assignment adds at the end",
         {main_module("Dim d As New Dictionary\nOn Error Resume Next\nx = d(\"a\")\nDebug.Print Err.Description, d.Count\n"
                      "d(\"b\") = 2\nd(\"a\") = 1\nd(\"b\") = 3\nit = d.Items\nk = d.Keys\nDebug.Print d.Count, it(0), k(1)")},
         {"\t1", "2\t1\tb"}},
        {"Add of a present key", {main_module("Dim d As New Dictionary\nd.Add \"k\", 1\nd.Add \"k\", 2")}, {}, "Key already exists"},
        {"Add without an item", {main_module("Dim d As New Dictionary\nd.Add \"k\"")}, {},
         "Dictionary.Add requires a key and does not support Before/After"},
        {"Empty key", {main_module("Dim d As New Dictionary\nd.Add Empty, 1")}, {}, "Invalid procedure call or argument"},
        {"Remove of a missing key", {main_module("Dim d As New Dictionary\nd.Remove \"x\"")}, {}, "Invalid procedure call or argument"},
        {"Remove keeps the order of the rest and the lookups right",
         {main_module("Dim d As New Dictionary\nd.Add \"a\", 1\nd.Add \"b\", 2\nd.Add \"c\", 3\nd.Remove \"a\"\n"
                      "k = d.Keys\nDebug.Print d(\"c\"), k(0), d.Count\nd.RemoveAll\nDebug.Print d.Count")},
         {"3\tb\t2", "0"}},
        {"object items", {main_module("Dim d As New Dictionary\nDim c As New Collection\nd.Add \"c\", c\nc.Add 1\nDebug.Print d(\"c\").Count")},
         {"1"}},
    });
}

namespace {

// A class shared by several rows below. Property Let raises before it stores, so a refused value
// leaves the balance as it was. Peek reads a Private field of the instance it is given, which is
// allowed because the code doing the reading belongs to the same class; Touch gives that field a
// value to find.
const char* kAccount = R"(Private mBalance As Double
Public Owner As String
Private secret As Long

Private Sub Class_Initialize()
    Owner = "nobody"
End Sub

Public Sub Deposit(amount As Double, Optional note As String = "-")
    mBalance = mBalance + amount
    Debug.Print "dep", note
End Sub

Public Property Get Balance() As Double
    Balance = mBalance
End Property

Public Property Let Balance(ByVal v As Double)
    If v < 0 Then Err.Raise 5001, "Account", "negative balance"
    mBalance = v
End Property

Public Function Peek(other As Account) As Long
    Peek = other.secret
End Function

Public Sub Touch()
    secret = 42
End Sub
)";

}  // namespace

// Covers how members are reached from outside and inside the class, and how the declared type of a
// field governs what may be stored in it and whether Set is needed.
TEST(VmObjects, ClassInstances) {
    Module account{"Account", kAccount, true};
    // Traces: deposits of 10 and 5 make 15, and the property read and write double it to 30. In
    // the typed fields row, 2.5 stored in an Integer becomes 2 and 7 stored in a String becomes
    // text, while "abc" can't become an Integer and fails after both lines were printed.
    check_cases({
        {"methods, an omitted Optional argument, properties, Class_Initialize",
         {account, main_module("Dim a As New Account\na.Deposit 10\na.Deposit 5, \"x\"\n"
                               "a.Balance = a.Balance * 2\nDebug.Print a.Balance, a.Owner")},
         {"dep\t-", "dep\tx", "30\tnobody"}},
        {"Property Let raising through Err.Raise under On Error",
         {account, main_module("Dim a As New Account\nOn Error Resume Next\na.Balance = -1\nDebug.Print Err.Number, Err.Description, a.Balance")},
         {"5001\tnegative balance\t0"}},
        {"Private field from outside", {account, main_module("Dim a As New Account\nDebug.Print a.secret")}, {},
         "Class member 'secret' is Private"},
        {"Private field of another instance of the same class",
         {account, main_module("Dim a As New Account\nDim b As New Account\nb.Touch\nDebug.Print a.Peek(b)")}, {"42"}},
        {"fields start at their type's value and convert what is stored",
         {Module{"Thing", "Public n As Integer\nPublic s As String\nPublic v\nPublic c As Collection\n", true},
          main_module("Dim t As New Thing\nDebug.Print t.n; TypeName(t.n); TypeName(t.s); TypeName(t.v)\nSet k = t.c\n"
                      "Debug.Print k Is Nothing\nt.n = 2.5\nt.s = 7\nDebug.Print t.n, TypeName(t.s)\nt.n = \"abc\"")},
         {"0IntegerStringEmpty", "True", "2\tString"}, "Type mismatch"},
        {"plain assignment to an object field", {Module{"Thing", "Public c As Collection\n", true},
                                                 main_module("Dim t As New Thing\nt.c = 1")}, {},
         "Object field 'c' requires Set"},
        {"Set on a scalar field", {Module{"Thing", "Public n As Long\n", true},
                                   main_module("Dim t As New Thing\nSet t.n = New Collection")}, {},
         "Scalar field 'n' cannot be assigned with Set"},
        {"Set of the wrong kind into a typed field", {Module{"Thing", "Public d As Dictionary\n", true},
                                                      main_module("Dim t As New Thing\nSet t.d = New Collection")}, {},
         "Object field 'd' requires 'dictionary'"},
        {"undeclared member", {account, main_module("Dim a As New Account\nDebug.Print a.Nope")}, {},
         "Class member 'nope' not found"},
        {"a failing Class_Initialize leaves no instance; the next New takes the next id",
         {Module{"Bad", "Private Sub Class_Initialize()\nErr.Raise 9\nEnd Sub\n", true},
          main_module("On Error Resume Next\nDim b As Bad\nSet b = New Bad\nDebug.Print Err.Number, b Is Nothing")},
         {"9\tTrue"}},
        {"New of an unknown class", {main_module("Dim x As Object\nSet x = New Nope")}, {}, "Class 'nope' is not registered"},
        {"Set a typed variable to another kind", {main_module("Dim r As Range\nSet r = ActiveSheet")}, {},
         "Object variable 'r' requires 'range'"},
    });
}

// Both calls go to the same instance, so a local kept in the instance instead of the frame would
// show up in the second result as well as in the recursion.
TEST(VmObjects, LocalsBelongToTheFrameInClassCode) {
    // A helper's Dim total starts afresh on every call and a recursive Function returns the
    // right numbers, in class code as in module code.
    Module calc{"Calc", R"(Public Function Sum(n As Long) As Long
    Dim total As Long
    total = total + n
    If n > 1 Then total = total + Sum(n - 1)
    Sum = total
End Function
)", true};
    // Sum(4) adds 4, 3, 2 and 1 over four nested frames and gives 10; Sum(3) then gives 6, which
    // it could not if total still held anything from the first call.
    check_cases({{"recursion with locals", {calc, main_module("Dim c As New Calc\nDebug.Print c.Sum(4), c.Sum(3)")}, {"10\t6"}}});
}

// The class never declares gRate, so both its read and its write must find the Public variable of
// the standard module. The value goes both ways: Main stores 3 and the class reads it, then the
// class stores 8 and Main reads that.
TEST(VmObjects, PublicVariablesOfStandardModulesReachClassCode) {
    Module cfg{"Cfg", "Public gRate As Long\nPrivate hidden As Long\n"};
    Module user{"User", R"(Public Function Rate() As Long
    Rate = gRate
End Function
Public Sub SetRate(v As Long)
    gRate = v
End Sub
Public Function Hidden() As Variant
    Hidden = hidden
End Function
)", true};
    // The failing read comes last on purpose: the two printed lines show that the Public variable
    // worked, and the failure text then belongs to x = u.Hidden alone.
    check_cases({{"read and write of a Public setting; a Private one stays private",
                  {cfg, user, main_module("gRate = 3\nDim u As New User\nDebug.Print u.Rate\nu.SetRate 8\nDebug.Print gRate\nx = u.Hidden")},
                  {"3", "8"},
                  "Undefined variable: 'hidden'"}});
}

// An interface is an ordinary class whose procedures have empty bodies. Implementing classes are
// checked against its procedures, and a variable typed with the interface routes calls to the
// implementation of whichever instance it holds.
TEST(VmObjects, Implements) {
    // The signatures here are the contract that the failing rows break one at a time: Area takes
    // nothing and returns a Double, so a Long result is refused, and Draw takes nothing, so a Draw
    // with a parameter is refused.
    Module ishape{"IShape", "Public Function Area() As Double\nEnd Function\nPublic Sub Draw()\nEnd Sub\n", true};
    // Both implementations carry the interface name as a prefix and are Private, so they can be
    // called through a variable As IShape but not on a variable As Square, as the second row
    // checks.
    Module square{"Square", R"(Implements IShape
Public Side As Double
Private Function IShape_Area() As Double
    IShape_Area = Side * Side
End Function
Private Sub IShape_Draw()
    Debug.Print "square"
End Sub
)", true};
    // Unlike the square, this class implements Draw under its plain name, without the prefix. The
    // first row expects it to be found through the interface all the same, although it is Private.
    Module circle{"Circle", R"(Implements IShape
Public R As Double
Private Function IShape_Area() As Double
    IShape_Area = 3 * R * R
End Function
Private Sub Draw()
    Debug.Print "circle"
End Sub
)", true};
    // The square of side 2 adds 4 and the circle of radius 1 adds 3, hence 7. Several of the
    // refused rows have an empty Main and create no instance, so a class that breaks its interface
    // must be reported without being used.
    check_cases({
        {"sum through a variable As IShape; Private implementations reached through the interface",
         {ishape, square, circle,
          main_module("Dim s As New Square\ns.Side = 2\nDim c As New Circle\nc.R = 1\nDim shp As IShape\nDim total As Double\n"
                      "Set shp = s\ntotal = total + shp.Area\nshp.Draw\nSet shp = c\ntotal = total + shp.Area()\nshp.Draw\nDebug.Print total")},
         {"square", "circle", "7"}},
        {"the implementation is Private by its own name",
         {ishape, square, circle, main_module("Dim s As New Square\nDebug.Print s.IShape_Area()")}, {},
         "Class member 'ishape_area' is Private"},
        {"unknown interface", {Module{"A", "Implements Nope\n", true}, main_module("")}, {},
         "Class 'a' Implements unknown interface 'nope'"},
        {"missing Sub", {ishape, Module{"A", "Implements IShape\nPublic Function Area() As Double\nEnd Function\n", true}, main_module("")},
         {}, "Class 'a' does not implement Sub 'ishape.draw'"},
        {"incompatible result type",
         {ishape, Module{"A", "Implements IShape\nPublic Function Area() As Long\nEnd Function\nSub Draw()\nEnd Sub\n", true}, main_module("")},
         {}, "Class 'a' implementation of 'ishape.area' has an incompatible signature"},
        {"incompatible Sub parameters",
         {ishape, Module{"A", "Implements IShape\nPublic Function Area() As Double\nEnd Function\nSub Draw(x)\nEnd Sub\n", true},
          main_module("")},
         {}, "Class 'a' implementation of 'ishape.draw' has incompatible argument types"},
        {"a variable As IShape refuses a class that does not implement it",
         {ishape, Module{"Plain", "Public x\n", true}, main_module("Dim s As IShape\nSet s = New Plain")}, {},
         "Object variable 's' requires 'ishape'"},
    });
}

// Dropping the last reference doesn't terminate an object at once. Unreachable objects are
// collected at later points of the program, which is why these programs create a Collection and
// add to it after clearing a variable: that Add gives the reclamation a chance to run.
TEST(VmObjects, Reclamation) {
    // Parent points up and Kids points down, so a parent and its child hold each other. Counting
    // references alone would never free them; they go only when nothing outside the tree leads to
    // it any more.
    Module node{"Node", R"(Public Parent As Node
Public Kids As Collection
Public Name As String
Private Sub Class_Initialize()
    Set Kids = New Collection
End Sub
Private Sub Class_Terminate()
    Debug.Print "bye " & Name
End Sub
Public Function AddKid(n As String) As Node
    Dim k As New Node
    k.Name = n
    Set k.Parent = Me
    Kids.Add k
    Set AddKid = k
End Function
)", true};
    // In the tree row, "drop" comes before any "bye" because the variable k was only one of the
    // routes to node a. In the failing row, On Error Resume Next is switched on after the Dim,
    // right before the Add, so error 7 can be caught only if the terminating code runs inside that
    // Add.
    check_cases({
        {"a tree with parent pointers terminates each node once after the root is dropped",
         {node, main_module("Dim root As New Node\nroot.Name = \"r\"\nDim k As Node\nSet k = root.AddKid(\"a\")\n"
                            "root.AddKid \"b\"\nSet k = Nothing\nDebug.Print \"drop\"\nSet root = Nothing\n"
                            "Dim c As New Collection\nc.Add 1\nDebug.Print \"end\"")},
         {"drop", "bye r", "bye a", "bye b", "end"}},
        {"a failing Class_Terminate fails the statement that reclaimed",
         {Module{"T", "Private Sub Class_Terminate()\nErr.Raise 7, , \"term\"\nEnd Sub\n", true},
          main_module("Dim t As New T\nSet t = Nothing\nDim c As New Collection\nOn Error Resume Next\nc.Add 1\n"
                      "Debug.Print Err.Number, Err.Description")},
         {"7\tterm"}},
        {"the collection a For Each iterates is kept when its variable is cleared",
         {main_module("Dim c As New Collection\nc.Add 1\nc.Add 2\nFor Each x In c\nSet c = Nothing\nDebug.Print x\nNext")},
         {"1", "2"}},
    });
}

// Object assignments are counted, and the count alone can start a reclamation, even in a program
// that adds nothing to a Collection.
TEST(VmObjects, ThirtyTwoAssignmentsReclaim) {
    Module t{"T", "Private Sub Class_Terminate()\nDebug.Print \"gone\"\nEnd Sub\n", true};
    // The Dim with New counts as the first assignment and Set a = Nothing as the second. The 29 in
    // the loop bring the total to 31, where nothing may have been reclaimed yet.
    std::string body = "Dim a As New T\nSet a = Nothing\nDim o As Object\n";
    for (int i = 0; i < 29; ++i) body += "Set o = Nothing\n";
    // The Set between the two prints is number 32, so "gone" must appear exactly between "31" and
    // "32". Another object assignment added to the body would move that point and break the
    // expected order.
    body += "Debug.Print \"31\"\nSet o = Nothing\nDebug.Print \"32\"";
    check_cases({{"the 32nd object assignment runs a reclamation", {t, main_module(body)}, {"31", "gone", "32"}}});
}

// A dotted member belongs to the innermost open With block, and the outer object is in force again
// after End With: with p.X at 1 and q.X at 9, the nested row prints 9 and then 1.
TEST(VmObjects, WithBlocks) {
    Module pt{"Pt", "Public X As Long\nPublic Y As Long\nPublic Property Get Sum() As Long\nSum = X + Y\nEnd Property\n", true};
    // B2:D4 has three rows and three columns, hence 9 cells, first row 2 and three turns of the
    // loop. In the sheet row only A1, A2 and C1 are filled, so going up from the last row of
    // column A and down from A1 both stop at row 2, and the used range is two rows high.
    check_cases({
        {"members of a class instance", {pt, main_module("Dim p As New Pt\nWith p\n.X = 2\n.Y = 3\nDebug.Print .Sum, .X\nEnd With")},
         {"5\t2"}},
        {"a collection: Count, Add, and a member write it does not have fails",
         {main_module("Dim c As New Collection\nWith c\n.Add 1\n.Add 2\nDebug.Print .Count\n.Count = 3\nEnd With\nDebug.Print c.Count")},
         {"2"}, "'count' is not supported"},
        {"a With target the interpreter does not model refuses member statements",
         {main_module("With New Collection\nDebug.Print .Count & \"|\"\n.Add 1\nEnd With")}, {"|"}, "'add' is not supported"},
        {"nested blocks see the inner object", {pt, main_module("Dim p As New Pt\nDim q As New Pt\nq.X = 9\nWith p\n.X = 1\nWith q\n"
                                                                "Debug.Print .X\nEnd With\nDebug.Print .X\nEnd With")},
         {"9", "1"}},
        {"a range's members read as on a range variable, so a loop bounded by them runs",
         {main_module("Set r = Range(\"B2:D4\")\nDim n\nn = 0\nWith r\n"
                      "Debug.Print .Address, .Count, .Rows.Count, .Columns.Count, .Row\n"
                      "For i = 1 To .Rows.Count\nn = n + 1\nNext\nEnd With\nDebug.Print n")},
         {"$B$2:$D$4\t9\t3\t3\t2", "3"}},
        {"a sheet's members and a range of an object variable as targets",
         {main_module("Range(\"A1\").Value = 1\nRange(\"A2\").Value = 2\nDim ws As Worksheet\nSet ws = ActiveSheet\n"
                      "With ws.Range(\"C1\")\n.Value = 7\nEnd With\nWith ActiveSheet\n"
                      "Debug.Print .Name, .Rows.Count, .Columns.Count, .Cells(.Rows.Count, 1).End(xlUp).Row, "
                      ".UsedRange.Rows.Count, .Range(\"A1\").End(xlDown).Row\nEnd With\n"
                      "With Range(\"A1:B5\")\nDebug.Print .Cells(1, 1).End(xlDown).Row\nEnd With\nDebug.Print Range(\"C1\").Value")},
         {"sheet1\t1048576\t16384\t2\t2\t2", "2", "7"}},
        {"a dotted member outside any With", {main_module("Debug.Print .Value")}, {}, "Object variable or With block variable not set"},
        {"With on Nothing", {main_module("Dim c As Collection\nWith c\nEnd With")}, {}, "Object variable or With block variable not set"},
    });
}

namespace {

// Printing from Class_Terminate makes the moment of reclamation visible: the place of a "bye" line
// among the other lines tells when the instance went, and its Name tells which one.
const char* kTerminating = R"(Public Name As String
Private Sub Class_Terminate()
    Debug.Print "bye " & Name
End Sub
)";

}  // namespace

// The last-row idioms: End of a cell of a named sheet, of a Range's cell, of a worksheet
// variable's cells, with its Rows.Count; another sheet answers from its own cells.
TEST(VmObjects, EndOfCellsOfAnySheet) {
    // The active sheet has A1, A2 and C1 filled, so its last row in column A is 2, its last column
    // in row 1 is 3 and its used range is A1:C2. The other sheet has B1 to B3, so both ways of
    // reaching its last row give 3. Sheet1 is activated again before ws is set, since adding a
    // sheet made the new one active.
    check_cases({
        {"End(xlUp) and End(xlToLeft) of the active sheet and of another",
         {main_module("Range(\"A1\").Value = 1\nRange(\"A2\").Value = 2\nRange(\"C1\").Value = 3\n"
                      "Sheets.Add After:=ActiveSheet\nActiveSheet.Name = \"Other\"\n"
                      "Range(\"B1\").Value = 1\nRange(\"B2\").Value = 1\nRange(\"B3\").Value = 1\n"
                      "Sheets(\"Sheet1\").Activate\nDim ws As Worksheet\nSet ws = ActiveSheet\n"
                      "Debug.Print ws.Cells(ws.Rows.Count, 1).End(xlUp).Row, ws.Cells(1, ws.Columns.Count).End(xlToLeft).Column, "
                      "Sheets(\"Other\").Cells(Rows.Count, 2).End(xlUp).Row, Sheets(\"Other\").Range(\"B1\").End(xlDown).Row, "
                      "Range(\"A1048576\").End(xlUp).Row, ws.UsedRange.Rows.Count, ws.UsedRange.Address")},
         {"2\t3\t3\t3\t2\t2\t$A$1:$C$2"}},
    });
}

// Three places where an object is in use while no VBA variable holds it: an argument waiting for
// the call, the items a loop has yet to visit, and a function result on its way to the caller.
// Losing one of them as a root would terminate a live object.
TEST(VmObjects, ObjectsOutsideEveryVariableStayReachable) {
    // An object argument already evaluated survives a reclamation started by a later argument.
    Module t{"T", kTerminating, true};
    // When MakeT returns, its local x is gone and the new instance exists only as the first
    // evaluated argument. Churn then creates a Collection and adds to it, which can start a
    // reclamation before Show has been entered.
    Module main{"Main", R"(Function MakeT(n As String) As T
    Dim x As New T
    x.Name = n
    Set MakeT = x
End Function
Function Churn() As Long
    Dim c As New Collection
    c.Add 1
    Churn = 1
End Function
Sub Show(a As T, k As Long)
    Debug.Print "show " & a.Name
End Sub
Sub Main()
    Show MakeT("x"), Churn()
    Dim c As New Collection
    c.Add 2
    Debug.Print "end"
End Sub
)"};
    // "show x" must come first: the instance is alive during the call and becomes unreachable only
    // after it. The later Add in Main then collects it before "end" is printed.
    check_cases({{"argument binding", {t, main}, {"show x", "bye x", "end"}}});

    // The unvisited items of a For Each loop are roots; a visited item removed from the
    // Collection goes once the loop variable moves on.
    check_cases({{"For Each snapshot",
                  {t, main_module("Dim c As New Collection\nDim t As T\nFor i = 0 To 2\n"
                                  "Set t = New T\nt.Name = Chr(97 + i)\nc.Add t\nNext\nSet t = Nothing\nFor Each x In c\n"
                                  "Debug.Print \"visit \" & x.Name\nc.Remove 1\nNext\nDebug.Print \"done\"")},
                  {"visit a", "visit b", "bye a", "visit c", "bye b", "done"}}});

    // A Function's result survives the write-back of its ByRef object argument, whichever
    // object assignment of the run is the 32nd that starts a reclamation.
    for (int n = 0; n <= 33; ++n) {
        // Each added Set z = Nothing moves the 32nd assignment one step earlier relative to the
        // call of Make, so the series brings the reclamation to each assignment around the return
        // in turn. The trace tells which count failed.
        SCOPED_TRACE(n);
        Module m{"Main", "Function Make(o As Object) As T\nDim x As New T\nx.Name = \"r\"\nSet o = Nothing\nSet Make = x\n"
                         "End Function\nSub Main()\nDim z As Object, o As Object, r As T\nFor i = 1 To " +
                             std::to_string(n) + "\nSet z = Nothing\nNext\nSet r = Make(o)\nDebug.Print \"got \" & r.Name\nEnd Sub\n"};
        // Run directly and not through check_cases, because the lines after the first depend on n:
        // whether and where "bye r" is printed changes with the point of the reclamation.
        Outcome out = run_modules({t, m});
        EXPECT_EQ(out.failure, "");
        // An ASSERT and not an EXPECT, because front() on an empty vector is undefined behaviour.
        ASSERT_FALSE(out.lines.empty());
        // If the result had been reclaimed on its way out of Make, "bye r" would stand here
        // instead.
        EXPECT_EQ(out.lines.front(), "got r");
    }
}

// Statements, Call, With members and expressions must all bind named, omitted and extra arguments
// by the same rules, with defaults filled in and IsMissing still able to tell an omitted argument
// from a given one.
TEST(VmObjects, ClassCallsBindArgumentsAsProcedureCalls) {
    // Put prints what it received together with IsMissing, so an omitted b shows as 5 and True at
    // once. Scale also multiplies by the Private constant 3, which shows that class code sees its
    // own constants.
    Module k{"K", R"(Private Const RATE As Long = 3
Public Sub Put(a As Long, Optional b As Long = 5, Optional c = 0)
    Debug.Print "put", a, b, IsMissing(b), IsMissing(c)
End Sub
Public Function Scale(x As Long, Optional by As Long = 2) As Long
    Scale = x * by * RATE
End Function
Public Function Total(ParamArray xs()) As Long
    Dim t As Long
    For Each v In xs
        t = t + v
    Next
    Total = t
End Function
Public Property Get Cell(r As Long, Optional c As Long = 1) As String
    Cell = r & ":" & c & ":" & IsMissing(c)
End Property
)", true};
    // Scale(1) is 1 * 2 * 3 = 6 and Scale(by:=3, x:=2) is 2 * 3 * 3 = 18. The Bag rows check that
    // a class method called Add is bound like any other: an empty place between commas keeps its
    // position, so 3 arrives in before and 5 in after. The last message counts only the one
    // required argument.
    check_cases({
        {"named and omitted arguments of statements, expressions and With members",
         {k, main_module("Dim o As New K\no.Put 1\no.Put b:=7, a:=2\no.Put 3, c:=9\nCall o.Put(4, c:=1)\n"
                         "With o\n.Put 5, b:=6\nEnd With\nDebug.Print o.Scale(1), o.Scale(by:=3, x:=2), o.Total(1, 2, 3), o.Total(4)\n"
                         "Debug.Print o.Cell(2), o.Cell(c:=4, r:=3)")},
         {"put\t1\t5\tTrue\tTrue", "put\t2\t7\tFalse\tTrue", "put\t3\t5\tTrue\tFalse", "put\t4\t5\tTrue\tFalse",
          "put\t5\t6\tFalse\tTrue", "6\t18\t6\t4", "2:1:True\t3:4:False"}},
        {"Add on a collection class keeps before and after in their places",
         {Module{"Bag", "Public Sub Add(item, Optional key = \"-\", Optional before = 0, Optional after = 0)\n"
                        "Debug.Print item, key, before, after, IsMissing(key)\nEnd Sub\n", true},
          main_module("Dim b As New Bag\nb.Add 1\nb.Add 2, , 3\nb.Add 4, , , 5\nb.Add 6, \"k\"")},
         {"1\t-\t0\t0\tTrue", "2\t-\t3\t0\tTrue", "4\t-\t0\t5\tTrue", "6\tk\t0\t0\tFalse"}},
        {"an unknown name", {k, main_module("Dim o As New K\no.Put 1, z:=2")}, {}, "unknown named argument 'z'"},
        {"a missing required argument", {k, main_module("Dim o As New K\no.Put b:=2")}, {}, "missing argument 'a' in named call"},
        {"too many arguments", {k, main_module("Dim o As New K\no.Put 1, 2, 3, 4")}, {}, "'put' expects 1 argument(s), got 4"},
    });
}

// obj.a.b = v walks the members of a class instance as .a.b = v inside With on it does, from
// a variable and from Me: the write reaches the inner instance.
TEST(VmObjects, MemberChainsOfClassInstancesAreWritten) {
    // Child starts as Nothing and no Class_Initialize fills it, so a program has to Set it before
    // writing through it; the second row leaves that out.
    Module node{"Node", "Public Child As Node\nPublic V\nPublic Sub Fill()\nMe.Child.V = 8\nEnd Sub\n", true};
    // After each write the value is read back through n.Child.V, so 7, 9 and 8 prove that the
    // variable, the With block and Me all reached the same inner instance and not a copy.
    check_cases({
        {"through a variable, With and Me",
         {node, main_module("Dim n As New Node\nSet n.Child = New Node\nn.Child.V = 7\nDebug.Print n.Child.V\n"
                            "With n\n.Child.V = 9\nEnd With\nDebug.Print n.Child.V\nn.Fill\nDebug.Print n.Child.V")},
         {"7", "9", "8"}},
        {"through a member that holds no instance",
         {node, main_module("Dim n As New Node\nn.Child.V = 7")}, {}, "Object member 'v' requires a class instance"},
    });
}

// A record is a value and not an object, so a With block that worked on a copy would leave gRec
// unchanged. Reading .X inside the block must also see the value just written: 7 + 1 gives the 8
// in Y.
TEST(VmObjects, WithOnAModuleLevelRecordChangesThatVariable) {
    check_cases({{"With gRec in another procedure",
                  {Module{"Main", "Type Pt\nX As Long\nY As Long\nEnd Type\nDim gRec As Pt\n"
                                  "Sub SetIt()\nWith gRec\n.X = 7\n.Y = .X + 1\nEnd With\nEnd Sub\n"
                                  "Sub Main()\nSetIt\nDebug.Print gRec.X, gRec.Y\nEnd Sub\n"}},
                  {"7\t8"}}});
}

// Guards against a statement that never returns: the time limit has to be checked between the
// reclamation passes or in the code they run, not only in loops written in the VBA program.
TEST(VmObjects, ReclamationObeysTheDeadline) {
    // Each Class_Terminate leaves a new unreachable instance behind, so every pass starts
    // another; with the instruction budget off only the deadline ends the statement.
    Interpreter vm;
    Budgets b = vm.budgets;
    // With an instruction limit still in force, that limit could end the run first and the failure
    // text would be a different one.
    b.max_instructions.reset();
    vm.set_budgets(b);
    // An absolute point in time, set before the modules are parsed, so parsing also uses up part
    // of the 200 milliseconds.
    vm.counters.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // The instance made here is held only by a local of Class_Terminate, so it is unreachable as
    // soon as that procedure ends and has to be terminated in its turn.
    Module chain{"Chain", "Private Sub Class_Terminate()\nDim c As Chain\nSet c = New Chain\nEnd Sub\n", true};
    auto o = run_modules(vm, {chain, main_module("Dim a As New Chain\nSet a = Nothing\nDim k As New Collection\nk.Add 1\n"
                                                 "Debug.Print \"unreached\"")});
    EXPECT_EQ(o.failure, "TIMEOUT: loop execution exceeded the configured deadline");
    // The Debug.Print follows the Add in which the reclamation runs, so an empty output shows that
    // the timeout ended the program there and that it did not continue afterwards.
    EXPECT_TRUE(o.lines.empty());
}

// Instances refer to their class through the interpreter's tables, so copying and moving an
// interpreter must leave each one with class definitions that match its own instances.
TEST(VmObjects, CopiedInterpreterKeepsTheClassesOfItsInstances) {
    // A copy made while an instance lives, then the original runs a program that defines the
    // class again: the copy's instance still runs the class it was made from, and new
    // instances in the original run the new one.
    auto box = [](const std::string& word) {
        // The two versions have the same class name and members and differ only in the printed
        // word, so the output tells which definition was run.
        return Module{"Box", "Public V As String\nPublic Sub Show()\nDebug.Print \"" + word + "\", V\nEnd Sub\n", true};
    };
    Interpreter original;
    // The instance is stored in a module-level variable, which keeps it reachable after Main has
    // ended; a local would leave nothing for the copy to own.
    Module keeper{"Main", "Public keep As Box\n" + sub("Set keep = New Box\nkeep.V = \"kept\"")};
    ASSERT_EQ(run_modules(original, {box("first"), keeper}).failure, "");
    ASSERT_EQ(original.heaps.class_instances.size(), 1u);
    // With exactly one instance alive, the first entry is the one made by Main. The copy has the
    // same heap contents, so this id finds the matching instance there too.
    uint64_t id = original.heaps.class_instances.begin()->first;

    // The copy must be made before the next run, while the first definition of the class is still
    // the current one.
    Interpreter copy = original;
    ASSERT_EQ(run_modules(original, {box("second"), main_module("Dim b As New Box\nb.V = \"new\"\nb.Show")}).failure, "");
    EXPECT_EQ(original.out.debug_output, (std::vector<std::string>{"second\tnew"}));

    copy.out.debug_output.clear();
    // The method is called straight by instance id, without a program, because running modules in
    // the copy would load definitions and blur what is tested. The name is given in lower case
    // although the source writes Show.
    ASSERT_TRUE(copy.call_class_sub(id, "show", {}));
    EXPECT_EQ(copy.out.debug_output, (std::vector<std::string>{"first\tkept"}));

    // Moved, the copy's table keeps its entries: the instance still finds its class.
    Interpreter moved = std::move(copy);
    // The line printed before the move came along with the rest of the state and would otherwise
    // stand in front of the one checked below.
    moved.out.debug_output.clear();
    ASSERT_TRUE(moved.call_class_sub(id, "show", {}));
    EXPECT_EQ(moved.out.debug_output, (std::vector<std::string>{"first\tkept"}));
}

// A cached answer to whether a member holds an object has to be dropped when a new class is
// registered, or the later runs would go on treating x as a plain value.
TEST(VmObjects, MemberFactsFollowTheClassTable) {
    // Whether a field holds an object depends on the classes registered: a field typed with a
    // class that a later run registers is an object field from then on.
    Interpreter vm;
    Module holder{"Holder", "Public x As Gadget\nPublic Property Get Y() As Gadget\nEnd Property\n", true};
    // Gadget is not known yet, so plain assignment to x is accepted and prints 5. The property
    // never sets a result, so it adds nothing after the tab.
    Outcome first = run_modules(vm, {holder, main_module("Dim h As New Holder\nh.x = 5\nDebug.Print h.x, h.Y")});
    EXPECT_EQ(first.failure, "");
    EXPECT_EQ(first.lines, (std::vector<std::string>{"5\t"}));
    vm.out.debug_output.clear();
    Module gadget{"Gadget", "Public n As Long\n", true};
    // Only Gadget is loaded this time; Holder is still registered from the first run. The same h.x
    // = 5 that worked before must now be refused, because its declared type has become a class.
    EXPECT_EQ(run_modules(vm, {gadget, main_module("Dim h As New Holder\nh.x = 5")}).failure,
              "Object field 'x' requires Set");
    // The same change seen from the property: its empty body was harmless while the type was
    // unknown, but a getter typed with a class has to Set its result.
    EXPECT_EQ(run_modules(vm, {gadget, main_module("Dim h As New Holder\nDebug.Print h.Y")}).failure,
              "Object Property Get 'y' requires Set");
}

// Termination has to be remembered for each instance, and that record must stay with the right one
// when others are removed around it.
TEST(VmObjects, AnInstanceTerminatesOnceWhateverOrderItsNeighboursGoIn) {
    // "c" keeps itself alive from its Class_Terminate; "a", made before it, goes in a later
    // pass; then "c" is dropped again and must not terminate twice, and "b" goes last.
    Module r{"R", R"(Public Name As String
Private Sub Class_Terminate()
    Debug.Print "bye " & Name
    If Name = "c" Then Set keep = Me
End Sub
)", true};
    // Pass exists to bring about a reclamation at a chosen point: it creates a Collection and adds
    // to it. Each Set to Nothing is followed by one, so at most one instance newly becomes
    // unreachable per pass.
    Module main{"Main", R"(Public keep As Object
Sub Pass()
    Dim k As New Collection
    k.Add 1
End Sub
Sub Main()
    Dim a As New R, b As New R, c As New R
    a.Name = "a"
    b.Name = "b"
    c.Name = "c"
    Set c = Nothing
    Pass
    Debug.Print "kept " & keep.Name
    Set a = Nothing
    Pass
    Set keep = Nothing
    Pass
    Set b = Nothing
    Pass
    Debug.Print "end"
End Sub
)"};
    // "bye c" comes first although c was made last, since it alone is unreachable in the first
    // pass, and "kept c" proves that the instance is still usable after its terminating code ran.
    // When keep is cleared later, c goes without a line, so the next one after "bye a" is "bye b".
    check_cases({{"resurrection and later passes", {r, main}, {"bye c", "kept c", "bye a", "bye b", "end"}}});
}

// The set of object type names grows with each load, and the answers given before a load must not
// outlive it.
TEST(VmObjects, ClassesLoadedLaterAreObjectTypes) {
    // A second run adds a class to the same interpreter: its name, in any letter case, is an
    // object type from then on, while a scalar type of the same length and first letter is not.
    Interpreter vm;
    Module alpha{"Alpha", "Public V As Long\n", true};
    // The variable is declared As ALPHA while the class is called Alpha, so the declaration
    // already depends on the letter case being ignored.
    ASSERT_EQ(run_modules(vm, {alpha, main_module("Dim x As ALPHA\nSet x = New Alpha\nx.V = 1")}).failure, "");
    for (const char* t : {"alpha", "ALPHA", "Range", "scripting.Dictionary"}) EXPECT_TRUE(vm.is_object_type_name(t)) << t;
    // "lint" is asked for before that class exists, so a remembered "no" would be caught by the
    // check after the second run. "alph" and "alphas" make sure that the whole name is compared
    // and not just a common beginning.
    for (const char* t : {"lint", "long", "alph", "", "alphas"}) EXPECT_FALSE(vm.is_object_type_name(t)) << t;

    Module lint{"Lint", "Public V As Long\n", true};
    Module holder{"Holder", "Public Thing As LINT\nPublic N As Long\n", true};
    // The field declared As LINT accepts the instance through Set, and the Long beside it takes a
    // plain 6. The final plain assignment fails because Thing is now known to be an object field.
    Outcome o = run_modules(vm, {alpha, lint, holder,
                                 main_module("Dim h As New Holder\nDim l As New Lint\nSet h.Thing = l\nh.N = 6\n"
                                             "Debug.Print h.N\nh.Thing = 3")});
    EXPECT_EQ(o.failure, "Object field 'thing' requires Set");
    EXPECT_EQ(o.lines, (std::vector<std::string>{"6"}));
    for (const char* t : {"lint", "LINT", "holder", "alpha"}) EXPECT_TRUE(vm.is_object_type_name(t)) << t;
    // Same length and first letter as the newly loaded "lint", so a shortcut that looked only at
    // those two would now wrongly say yes.
    EXPECT_FALSE(vm.is_object_type_name("long"));
}

// TypeName keeps the spelling in which a type or class was declared, unlike the failure texts
// elsewhere in these tests, which give class names in lower case.
TEST(VmObjects, TypeNameOfObjectsNamesTheirType) {
    // An object variable that was never set reports Nothing and not its declared type. The Value
    // of the two-by-two range is an array, hence Variant(). In the last row the class module
    // stands after Main in the list, so a class need not be loaded ahead of the code that uses it.
    check_cases({
        {"objects by their type, values by theirs",
         {main_module("Set r = Range(\"A1:B2\")\nSet d = CreateObject(\"Scripting.Dictionary\")\nDim c As New Collection\n"
                      "Dim n As Object\nDebug.Print TypeName(r), TypeName(d), TypeName(c), TypeName(n), TypeName(r.Value)")},
         {"Range\tDictionary\tCollection\tNothing\tVariant()"}},
        {"the idiom that tests what a variable holds",
         {main_module("Set r = Range(\"A1\")\nIf TypeName(r) = \"Range\" Then Debug.Print \"range\" Else Debug.Print \"other\"")},
         {"range"}},
        {"an instance by its class name, also from inside the class",
         {main_module("Dim k As New Counter\nDebug.Print TypeName(k)\nk.Show"),
          Module{"Counter", "Private inner As Collection\nSub Show()\nSet inner = New Collection\nDebug.Print TypeName(inner)\nEnd Sub\n", true}},
         {"Counter", "Collection"}},
    });
}
