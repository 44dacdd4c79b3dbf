@echo off
rem The manual's worked example (docs\kvnupd.md, "Building an update")
rem for cmd.exe. Run it from an empty folder: it writes update.stf,
rem update.exe and preview.reg there. kvnupd.exe and update-bare.exe come
rem from the release folder this script lies in (examples\..), or from the
rem folder that KELVANE names.
setlocal
if not defined KELVANE set "KELVANE=%~dp0.."
set "PATH=%KELVANE%;%PATH%"
rem Each step stops the script when it fails ("a || exit /b" would do on
rem Windows, but Wine's cmd.exe, which the tests use, runs both sides).

rem 1. update.stf from a UTF-8 text of NAME=VALUE lines, converted to
rem    the code page of the Windows it is for, here 1252 (German); every
rem    command takes the same --codepage; "#@id=DE" sets the identifier
kvnupd stf build "%~dp0german.txt" --codepage 1252 -o update.stf
if errorlevel 1 exit /b %errorlevel%
rem check it and print it back in the same syntax
kvnupd stf dump update.stf --codepage 1252
if errorlevel 1 exit /b %errorlevel%

rem 2. update.exe: the bare image plus a trailer that asks for the
rem    translation and carries settings, in the order given
kvnupd pack "%KELVANE%\update-bare.exe" --codepage 1252 -o update.exe --import-translation ^
    --default "Def_WndCaption=Selbst-extrahierendes Archiv" --default Def_Language=2 ^
    --setting Colour=blau
if errorlevel 1 exit /b %errorlevel%

rem 3. what the updater will find in it
kvnupd inspect update.exe --codepage 1252
if errorlevel 1 exit /b %errorlevel%

rem 4. everything a run in that folder will write, as a REGEDIT4 file
kvnupd preview update.exe --codepage 1252 --install-dir "C:\Program Files\Kelvane" --stf update.stf ^
    --zipdll absent -o preview.reg
if errorlevel 1 exit /b %errorlevel%
