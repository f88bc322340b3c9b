@ECHO OFF
REM SYSOP TOOLKIT v2.1 installer
IF "%1"=="" GOTO USAGE
ECHO Adding SYSOP TOOLKIT to %1 ...
ECHO CALL C:\PCB\TOOLKIT\TOOLKIT.EXE /NIGHTLY >> %1
ECHO Done.  Run your event once by hand to check the setup.
GOTO END
:USAGE
ECHO Usage: INSTALL event-batch-file
:END
