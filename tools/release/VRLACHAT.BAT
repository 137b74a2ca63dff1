@ECHO OFF
REM Starts Vorla Doorway for the caller on node %1 and acts on its exit code.
REM Call it from the BBS's door menu as: VRLACHAT.BAT <node number>
REM Each node has its own configuration file, NODE1.CFG, NODE2.CFG, ...
REM The door runs in C:\VRLA, where VRLAUSER.DAT and VRLAERR.LOG are kept.
C:
CD \VRLA
VRLADOOR.EXE NODE%1.CFG
IF ERRORLEVEL 3 GOTO BBS
IF ERRORLEVEL 2 GOTO BBS
IF ERRORLEVEL 1 GOTO FAILED
REM Exit code 0: the caller chose a node or group chat (or the door ended
REM the call). Start your chat program here; it finds the caller's choice
REM in the node status file. Replace CHATPROG.EXE with its name.
CHATPROG.EXE %1
GOTO BBS
:FAILED
REM Exit code 1: the door could not start; its message is on the screen.
ECHO Vorla Doorway could not start on node %1. >> C:\VRLA\FAILED.LOG
:BBS
REM Back to the BBS: the batch file that called this one goes on.
