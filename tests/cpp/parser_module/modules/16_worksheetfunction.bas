Function Stats(r As Range) As String
    Dim lo As Double, hi As Double
    lo = WorksheetFunction.Min(r)
    hi = Application.WorksheetFunction.Max(r)
    WorksheetFunction.Sum(1, 2)
    Stats = lo & ".." & hi & " avg " & WorksheetFunction.Average(Range("A1:A10"))
End Function
