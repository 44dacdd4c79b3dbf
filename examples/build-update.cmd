@echo off
rem The manual's worked example (docs\kvnupd.md, "Building an update")
rem for cmd.exe. Run it from an empty folder: kvnupd make builds the
rem example project, update.toml beside this script, into the folder out
rem there: update.stf, update.exe and preview.reg. kvnupd.exe, and the
rem update-bare.exe beside it that make packs, come from the release folder
rem this script lies in (examples\..), or from the folder that KELVANE names.
setlocal
if not defined KELVANE set "KELVANE=%~dp0.."
set "PATH=%KELVANE%;%PATH%"
set "PROJECT=%~dp0update.toml"
rem Each step stops the script when it fails ("a || exit /b" would do on
rem Windows, but Wine's cmd.exe, which the tests use, runs both sides).

rem 1. make the project: it names the code page once, the strings
rem    (german.txt), the settings and the folder of the preview
kvnupd make "%PROJECT%" -o out
if errorlevel 1 exit /b %errorlevel%

rem 2. check what it made, in the project's code page
kvnupd stf dump out\update.stf --project "%PROJECT%"
if errorlevel 1 exit /b %errorlevel%
kvnupd inspect out\update.exe --project "%PROJECT%"
if errorlevel 1 exit /b %errorlevel%
