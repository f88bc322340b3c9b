@ECHO OFF
REM Start KNIGHTS GAMBIT with the colour palette
KGAMBIT.EXE /C %1 %2
