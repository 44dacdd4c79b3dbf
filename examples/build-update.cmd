@echo off
rem The README's worked example ("Building an update") for cmd.exe. Run it
rem from an empty folder: it writes update.stf, update.exe and preview.reg
rem there. kvnupd.exe and update-bare.exe come from the release folder this
rem script lies in (examples\..), or from the folder that KELVANE names.
setlocal
if not defined KELVANE set "KELVANE=%~dp0.."
set "PATH=%KELVANE%;%PATH%"

rem 1. update.stf from a UTF-8 text of NAME=VALUE lines, converted to
rem    Windows-1252 (--codepage for another); "#@id=DE" sets the identifier
kvnupd stf build "%~dp0german.txt" -o update.stf || exit /b
rem check it and print it back in the same syntax
kvnupd stf dump update.stf || exit /b

rem 2. update.exe: the bare image plus a trailer that asks for the
rem    translation and carries settings, in the order given
kvnupd pack "%KELVANE%\update-bare.exe" -o update.exe --import-translation ^
    --default "Def_WndCaption=Selbst-extrahierendes Archiv" --default Def_Language=2 ^
    --setting Colour=blau || exit /b

rem 3. what the updater will find in it
kvnupd inspect update.exe || exit /b

rem 4. everything a run in that folder will write, as a REGEDIT4 file
kvnupd preview update.exe --install-dir "C:\Program Files\Kelvane" --stf update.stf ^
    --zipdll absent -o preview.reg || exit /b
