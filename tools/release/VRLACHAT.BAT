@ECHO OFF
REM Vorla Doorway for the caller on node %1. Call it from the BBS's door
REM menu with the node number: VRLACHAT.BAT 2 on node 2.
REM Each node has its own configuration file: NODE1.CFG, NODE2.CFG, ...
REM The door runs in C:\VRLA, where VRLAUSER.DAT and VRLAERR.LOG are kept.
IF "%1"=="" GOTO NONODE
C:
CD \VRLA
VRLADOOR.EXE NODE%1.CFG
REM Exit code 2: back to the BBS. Exit code 1: the door could not start;
REM its reason is the last line of C:\VRLA\VRLAERR.LOG.
IF ERRORLEVEL 1 GOTO BBS
REM Exit code 0: the caller chose a node or group chat, or the door ended
REM the call itself (carrier lost, time up, inactivity, F9). The chat
REM program tells them apart by the caller's node record in WHOSON.DAT and
REM ends at once when it holds no chat. Replace CHATPROG.EXE with yours.
CHATPROG.EXE %1
GOTO BBS
:NONODE
ECHO VRLACHAT.BAT needs the node number, for example: VRLACHAT.BAT 2
:BBS
REM Back to the BBS's directory, where the BBS goes on: put yours here.
C:
CD \BBS
