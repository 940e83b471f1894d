<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>Causes</name>
    <message>
        <source>kein Platz mehr auf dem Datenträger</source>
        <translation>no space left on the disk</translation>
    </message>
    <message>
        <source>das Speicherkontingent ist erschöpft</source>
        <translation>the disk quota is used up</translation>
    </message>
    <message>
        <source>die Datei ist zu groß</source>
        <translation>the file is too large</translation>
    </message>
    <message>
        <source>das ist ein Ordner</source>
        <translation>that is a folder</translation>
    </message>
    <message>
        <source>Ein-/Ausgabefehler des Datenträgers</source>
        <translation>input/output error of the disk</translation>
    </message>
    <message>
        <source>der Name ist zu lang</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <source>zu viele offene Dateien</source>
        <translation>too many open files</translation>
    </message>
    <message>
        <source>eine symbolische Verknüpfung</source>
        <translation>a symbolic link</translation>
    </message>
    <message>
        <source>keine gewöhnliche Datei</source>
        <translation>not a regular file</translation>
    </message>
</context>
<context>
    <name>Cli</name>
    <message>
        <source>--jobs verlangt eine Zahl ab 1</source>
        <translation>--jobs needs a number from 1 up</translation>
    </message>
    <message>
        <source>kein Befehl angegeben</source>
        <translation>no command given</translation>
    </message>
    <message>
        <source>%1 verlangt einen Wert</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>%1 nimmt keinen Wert</source>
        <translation>%1 takes no value</translation>
    </message>
    <message>
        <source>unbekannte Option %1</source>
        <translation>unknown option %1</translation>
    </message>
    <message>
        <source>unbekannter Befehl %1</source>
        <translation>unknown command %1</translation>
    </message>
    <message>
        <source>%1 gilt nicht für %2</source>
        <translation>%1 does not apply to %2</translation>
    </message>
    <message>
        <source>leerer Dateiname</source>
        <translation>empty file name</translation>
    </message>
    <message>
        <source>filter nimmt höchstens eine Datei</source>
        <translation>filter takes one file at most</translation>
    </message>
    <message>
        <source>--folder und Dateien zugleich angegeben</source>
        <translation>--folder and files given together</translation>
    </message>
    <message>
        <source>keine Datei angegeben</source>
        <translation>no file given</translation>
    </message>
    <message>
        <source>%1 ist keine Datei</source>
        <translation>%1 is not a file</translation>
    </message>
    <message>
        <source>keine Bak-Datei angegeben</source>
        <translation>no backup file given</translation>
    </message>
    <message>
        <source>%1 ist keine Bak-Datei</source>
        <translation>%1 is not a backup file</translation>
    </message>
    <message>
        <source>%1 nimmt keine Dateien</source>
        <translation>%1 takes no files</translation>
    </message>
    <message>
        <source>%1: Ordner nicht gefunden.</source>
        <translation>%1: folder not found.</translation>
    </message>
    <message>
        <source>%1 ist eine Datei, kein Ordner.</source>
        <translation>%1 is a file, not a folder.</translation>
    </message>
    <message>
        <source>Für alle HTML-Dateien des Ordners: knappwerk-cli compact --folder %1</source>
        <translation>For all HTML files of the folder: knappwerk-cli compact --folder %1</translation>
    </message>
    <message>
        <source>Für alle Bak-Dateien des Ordners: knappwerk-cli restore --folder %1</source>
        <translation>For all backup files of the folder: knappwerk-cli restore --folder %1</translation>
    </message>
    <message>
        <source>%1 ist ein Ordner, keine Datei.</source>
        <translation>%1 is a folder, not a file.</translation>
    </message>
    <message>
        <source>Dieser Ordner enthält keine Bak-Dateien.</source>
        <translation>This folder holds no backup files.</translation>
    </message>
    <message>
        <source>„knappwerk-cli --help“ liefert weitere Informationen.</source>
        <translation>&quot;knappwerk-cli --help&quot; tells more.</translation>
    </message>
    <message>
        <source>Zu wenig Arbeitsspeicher.</source>
        <translation>Not enough memory.</translation>
    </message>
    <message>
        <source>Unbekannter Fehler.</source>
        <translation>Unknown error.</translation>
    </message>
    <message>
        <source>%1 von %2 Dateien, %3 kB: %4</source>
        <translation>%1 of %2 files, %3 kB: %4</translation>
    </message>
    <message>
        <source>Antworten: j = Ja, n = Nein (die Vorgabe), a = Ja, alle, k = Nein, alle, s = Stopp</source>
        <translation>Answers: y = Yes, n = No (the default), a = Yes to all, l = No to all, s = Stop</translation>
    </message>
    <message>
        <source>[j/N/a/k/s]</source>
        <translation>[y/N/a/l/s]</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Vorher</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>Nachher</source>
        <translation>After</translation>
    </message>
    <message>
        <source>Ersparnis</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>Datei</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Alle %1 Dateien sind schon optimiert.</source>
        <translation>All %1 files are compact already.</translation>
    </message>
    <message>
        <source>%1 von %2 Dateien würden sich ändern.</source>
        <translation>%1 of %2 files would change.</translation>
    </message>
    <message>
        <source>Aufruf: knappwerk-cli BEFEHL [OPTIONEN]

  filter [--no-space] [--thorough] [DATEI]
                                  DATEI oder die Standardeingabe optimiert auf die
                                  Standardausgabe schreiben; --thorough liest die
                                  Stylesheets neben DATEI
  compact [OPTIONEN] DATEI...     die Dateien optimieren, Ordner für Ordner
  compact [OPTIONEN] --folder ORDNER [--recursive]
                                  alle HTML-Dateien des Ordners optimieren, mit
                                  --recursive auch die seiner Unterordner
  restore DATEI.bak...            Bak-Dateien zurückholen (De-Bak)
  restore --folder ORDNER         alle Bak-Dateien des Ordners zurückholen
  clean                           nicht referenzierte Einträge aus der Ini-Datei löschen
  stats                           die Statistik zeigen

Optionen von compact, nur für diesen Lauf (sonst gilt die Ini-Datei):
  --backup, --no-backup           Bak-Dateien anlegen oder nicht
  --space, --no-space             Leerzeichen zwischen Tags entfernen oder nicht
  --overwrite-backups             vorhandene Bak-Dateien ohne Frage ersetzen
  --thorough, --no-thorough       gründlich optimieren (nach den Stylesheets) oder nicht
  --jobs N                        N Dateien zugleich optimieren (sonst eine je Kern)
  --dry-run                       nichts schreiben, nur zeigen, was der Lauf spart:
                                  Byte vorher und nachher, auch nach gzip und brotli
  --check                         nichts schreiben, nur die Dateien nennen, die sich
                                  ändern würden; Status 1, wenn es welche gibt
  --json                          das Ergebnis als JSON auf die Standardausgabe
  --levels gzip=N,brotli=N        die Stufen der Kompression (sonst gzip 6, brotli 5)

Mit --folder:
  --include MUSTER                nur die Dateien, deren Pfad unter dem Ordner passt
                                  (wiederholbar; sonst die HTML-Dateien)
  --exclude MUSTER                die Dateien und Ordner auslassen, die passen
                                  (wiederholbar); * und ? in einem Namen, ** über
                                  Ordner hinweg
  --hidden                        auch versteckte Dateien und Ordner
  --follow-links                  auch symbolische Verknüpfungen auf Ordner im Ordner

Für jeden Befehl:
  --settings DATEI                diese Ini-Datei statt knappwerk.ini neben dem Programm
  --help                          diesen Text zeigen
</source>
        <translation>Usage: knappwerk-cli COMMAND [OPTIONS]

  filter [--no-space] [--thorough] [FILE]
                                  write FILE or standard input compacted to
                                  standard output; --thorough reads the
                                  style sheets beside FILE
  compact [OPTIONS] FILE...       compact the files, folder by folder
  compact [OPTIONS] --folder FOLDER [--recursive]
                                  compact all HTML files of the folder, with
                                  --recursive those of its subfolders too
  restore FILE.bak...             restore backup files (De-Bak)
  restore --folder FOLDER         restore all backup files of the folder
  clean                           remove unreferenced entries from the ini file
  stats                           show the statistics

Options of compact, for this run only (otherwise the ini file holds):
  --backup, --no-backup           make backup files or not
  --space, --no-space             remove blanks between tags or not
  --overwrite-backups             replace existing backup files without asking
  --thorough, --no-thorough       compact thoroughly (by the style sheets) or not
  --jobs N                        compact N files at once (otherwise one per core)
  --dry-run                       write nothing, only show what the run saves:
                                  bytes before and after, also after gzip and brotli
  --check                         write nothing, only name the files that would
                                  change; status 1 when there are any
  --json                          the result as JSON on standard output
  --levels gzip=N,brotli=N        the compression levels (otherwise gzip 6, brotli 5)

With --folder:
  --include PATTERN               only the files whose path below the folder matches
                                  (repeatable; otherwise the HTML files)
  --exclude PATTERN               leave out the files and folders that match
                                  (repeatable); * and ? within a name, ** across
                                  folders
  --hidden                        hidden files and folders too
  --follow-links                  symbolic links to folders inside the folder too

For every command:
  --settings FILE                 this ini file instead of knappwerk.ini beside the program
  --help                          show this text
</translation>
    </message>
    <message>
        <source>--levels verlangt gzip=N (1 bis 9) und/oder brotli=N (0 bis 11), etwa gzip=9,brotli=11</source>
        <translation>--levels needs gzip=N (1 to 9) and/or brotli=N (0 to 11), as in gzip=9,brotli=11</translation>
    </message>
    <message>
        <source>%1: leeres Muster</source>
        <translation>%1: empty pattern</translation>
    </message>
    <message>
        <source>%1 %2: „[“ ohne „]“</source>
        <translation>%1 %2: &quot;[&quot; without &quot;]&quot;</translation>
    </message>
    <message>
        <source>%1 %2: „**“ nur als ganzer Name zwischen „/“</source>
        <translation>%1 %2: &quot;**&quot; only as a whole name between &quot;/&quot;</translation>
    </message>
    <message>
        <source>%1 %2: „\“ am Ende</source>
        <translation>%1 %2: &quot;\&quot; at the end</translation>
    </message>
    <message>
        <source>%1 nur mit --folder</source>
        <translation>%1 only with --folder</translation>
    </message>
    <message>
        <source>--dry-run und --check schließen einander aus</source>
        <translation>--dry-run and --check exclude each other</translation>
    </message>
    <message>
        <source>--levels nur mit --dry-run, --check oder --json</source>
        <translation>--levels only with --dry-run, --check or --json</translation>
    </message>
    <message>
        <source>gzip nachher</source>
        <translation>gzip after</translation>
    </message>
    <message>
        <source>brotli nachher</source>
        <translation>brotli after</translation>
    </message>
    <message>
        <source>%1 Dateien, %2 davon würden sich ändern</source>
        <translation>%1 files, %2 of them would change</translation>
    </message>
</context>
<context>
    <name>MessageBoxes</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Bestätigen</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>&amp;Ja</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>&amp;Nein</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>Ja, &amp;alle</source>
        <translation>Yes to &amp;all</translation>
    </message>
    <message>
        <source>Nein, a&amp;lle</source>
        <translation>No to a&amp;ll</translation>
    </message>
    <message>
        <source>&amp;Stopp</source>
        <translation>&amp;Stop</translation>
    </message>
</context>
<context>
    <name>Words</name>
    <message>
        <source>Soll die bereits vorhandene Bak-Datei von <byte value="xd"/>»%1« überschrieben werden?</source>
        <translation>Shall the existing backup file of <byte value="xd"/>&quot;%1&quot; be overwritten?</translation>
    </message>
    <message>
        <source>Die Datei »%1« wurde geändert, nachdem ihre Bak-Datei erstellt wurde.<byte value="xd"/>Soll sie trotzdem durch die Bak-Datei ersetzt werden?</source>
        <translation>The file &quot;%1&quot; was changed after its backup file was made.<byte value="xd"/>Shall it be replaced by the backup file all the same?</translation>
    </message>
    <message>
        <source>Wollen Sie die Datei „%1“ wirklich in den Papierkorb verschieben?</source>
        <translation>Do you really want to move the file &quot;%1&quot; to the trash?</translation>
    </message>
    <message>
        <source>Wollen Sie die %1 ausgewählten Dateien wirklich in den Papierkorb verschieben?</source>
        <translation>Do you really want to move the %1 selected files to the trash?</translation>
    </message>
    <message>
        <source>Die Datei „%1“ kann nicht in den Papierkorb verschoben werden.<byte value="xd"/>Wollen Sie sie endgültig löschen?</source>
        <translation>The file &quot;%1&quot; cannot be moved to the trash.<byte value="xd"/>Do you want to delete it for good?</translation>
    </message>
    <message>
        <source>Datei %1 konnte nicht ersetzt werden.</source>
        <translation>File %1 could not be replaced.</translation>
    </message>
    <message>
        <source>%1 wurde nicht zurückgeholt.</source>
        <translation>%1 was not restored.</translation>
    </message>
    <message>
        <source>ihre Bak-Datei gehört schon zu %1</source>
        <translation>its backup file already belongs to %1</translation>
    </message>
    <message>
        <source>unter ihrem Bak-Namen liegt die Bak-Datei von %1</source>
        <translation>its backup name holds the backup file of %1</translation>
    </message>
    <message>
        <source>ihr Name kann nicht in der Ini-Datei stehen</source>
        <translation>its name cannot stand in the ini file</translation>
    </message>
    <message>
        <source>sie wurde während des Laufs geändert</source>
        <translation>it was changed during the run</translation>
    </message>
    <message>
        <source>die Datei wurde währenddessen geändert</source>
        <translation>the file was changed meanwhile</translation>
    </message>
    <message>
        <source>eine symbolische Verknüpfung wird nicht verfolgt</source>
        <translation>a symbolic link is not followed</translation>
    </message>
    <message>
        <source>das ist keine gewöhnliche Datei</source>
        <translation>that is not a regular file</translation>
    </message>
    <message>
        <source>die Datei %1 wurde nach dem Anlegen der Bak-Datei geändert</source>
        <translation>the file %1 was changed after the backup file was made</translation>
    </message>
    <message>
        <source>Besitzer und Rechte können nicht übernommen werden: %1</source>
        <translation>owner and access rights cannot be carried over: %1</translation>
    </message>
    <message>
        <source>Datei %1 wurde nicht optimiert: %2</source>
        <translation>File %1 was not compacted: %2</translation>
    </message>
    <message>
        <source>%1 wurde nicht zurückgeholt: %2</source>
        <translation>%1 was not restored: %2</translation>
    </message>
    <message>
        <source>HTML-Datei wurde optimiert.</source>
        <translation>HTML file was compacted.</translation>
    </message>
    <message>
        <source>HTML-Dateien wurden optimiert.</source>
        <translation>HTML files were compacted.</translation>
    </message>
    <message>
        <source>Vorher:</source>
        <translation>Before:</translation>
    </message>
    <message>
        <source>Nachher:</source>
        <translation>After:</translation>
    </message>
    <message>
        <source>Ersparnis:</source>
        <translation>Saved:</translation>
    </message>
    <message>
        <source>Bak-Datei(n) wurde(n) erstellt.</source>
        <translation>Backup file(s) made.</translation>
    </message>
    <message>
        <source>Bak-Datei(n) wurde(n) nicht erstellt.</source>
        <translation>No backup files made.</translation>
    </message>
    <message>
        <source>Angehalten nach %1 von %2 Dateien.</source>
        <translation>Stopped after %1 of %2 files.</translation>
    </message>
    <message>
        <source>Abgebrochen nach %1 von %2 Dateien.</source>
        <translation>Broken off after %1 of %2 files.</translation>
    </message>
    <message>
        <source>1 davon war schon optimiert und blieb unberührt.</source>
        <translation>1 of them was already compact and was left untouched.</translation>
    </message>
    <message>
        <source>%1 davon waren schon optimiert und blieben unberührt.</source>
        <translation>%1 of them were already compact and were left untouched.</translation>
    </message>
    <message>
        <source>%1 Bak-Datei(en) wurde(n) erstellt, %2 vorhandene wurde(n) behalten.</source>
        <translation>%1 backup file(s) made, %2 existing one(s) kept.</translation>
    </message>
    <message>
        <source>Datei wurde erfolgreich de-bakt.</source>
        <translation>File was restored from its backup.</translation>
    </message>
    <message>
        <source>Dateien wurden erfolgreich de-bakt.</source>
        <translation>Files were restored from their backups.</translation>
    </message>
    <message>
        <source>Datei(en) wurde(n) gelöscht.</source>
        <translation>File(s) deleted.</translation>
    </message>
    <message>
        <source>Datei(en) konnte(n) nicht gelöscht werden.</source>
        <translation>File(s) could not be deleted.</translation>
    </message>
    <message>
        <source>Datei nicht gefunden</source>
        <translation>File not found</translation>
    </message>
    <message>
        <source>Dateizugriff verweigert</source>
        <translation>File access denied</translation>
    </message>
    <message>
        <source>Dateizugriff verweigert (das Dateisystem ist schreibgeschützt)</source>
        <translation>File access denied (the file system is read-only)</translation>
    </message>
    <message>
        <source>I/O-Fehler %1</source>
        <translation>I/O error %1</translation>
    </message>
    <message>
        <source>Datei %1 kann nicht geöffnet werden</source>
        <translation>Cannot open file %1</translation>
    </message>
    <message>
        <source>Datei %1 kann nicht erstellt werden</source>
        <translation>Cannot create file %1</translation>
    </message>
    <message>
        <source>nach %1 kann nicht geschrieben werden</source>
        <translation>Cannot write to %1</translation>
    </message>
    <message>
        <source>Die Ini-Datei %1 ist keine gewöhnliche Datei</source>
        <translation>The ini file %1 is not a regular file</translation>
    </message>
    <message>
        <source>&apos;%1&apos; ist kein gültiger Fließkommawert</source>
        <translation>&apos;%1&apos; is not a valid floating point value</translation>
    </message>
    <message>
        <source>Der Index der Liste überschreitet das Maximum (%1)</source>
        <translation>List index out of bounds (%1)</translation>
    </message>
    <message>
        <source>Einträge wurden aus der Ini-Datei entfernt.</source>
        <translation>entries were removed from the ini file.</translation>
    </message>
    <message>
        <source>Ein anderer Befehl arbeitet im Ordner %1; es wird gewartet, bis er fertig ist.</source>
        <translation>Another command is working in the folder %1; waiting until it is done.</translation>
    </message>
    <message>
        <source>Dieser Ordner enthält keine HTML-Dateien.</source>
        <translation>This folder holds no HTML files.</translation>
    </message>
    <message>
        <source>Dateien optimiert</source>
        <translation>files compacted</translation>
    </message>
    <message>
        <source>kBytes eingespart.</source>
        <translation>kBytes saved.</translation>
    </message>
    <message>
        <source>Zu wenig Arbeitsspeicher.</source>
        <translation>Not enough memory.</translation>
    </message>
    <message>
        <source>die neue Datei konnte nicht an ihre Stelle treten</source>
        <translation>the new file could not take its place</translation>
    </message>
</context>
<context>
    <name>knappwerk::TFrmMain</name>
    <message>
        <source>HTML-Dateien|*.htm*;*.shtm*|Bak-Dateien|*.bak|Text-Dateien|*.txt|Alle Dateien (*.*)|*.*</source>
        <translation>HTML files|*.htm*;*.shtm*|Backup files|*.bak|Text files|*.txt|All files (*.*)|*.*</translation>
    </message>
    <message>
        <source>Laufwerk auswählen</source>
        <translation>Choose a drive</translation>
    </message>
    <message>
        <source>Filter auswählen</source>
        <translation>Choose a filter</translation>
    </message>
    <message>
        <source>Zu optimierende Dateien auswählen</source>
        <translation>Choose the files to compact</translation>
    </message>
    <message>
        <source>Einstellungen bearbeiten</source>
        <translation>Edit the settings</translation>
    </message>
    <message>
        <source>Trennlinie zwischen Ordnern und Dateien</source>
        <translation>Divider between folders and files</translation>
    </message>
    <message>
        <source>Statusleiste</source>
        <translation>Status bar</translation>
    </message>
    <message>
        <source>Fortschritt</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>Ausgewählte HTML-Dateien optimieren</source>
        <translation>Compact the selected HTML files</translation>
    </message>
    <message>
        <source>Alle HTML-Dateien im aktuellen Ordner optimieren</source>
        <translation>Compact all HTML files in the current folder</translation>
    </message>
    <message>
        <source>Ausgewählte Bak-Dateien zurückholen</source>
        <translation>Restore the selected backup files</translation>
    </message>
    <message>
        <source>Ausgewählte Datei öffnen</source>
        <translation>Open the selected file</translation>
    </message>
    <message>
        <source>Ausgewählte Datei in Notepad öffnen</source>
        <translation>Open the selected file in the text editor</translation>
    </message>
    <message>
        <source>Ausgwählte Dateien löschen</source>
        <translation>Delete the selected files</translation>
    </message>
    <message>
        <source>Alle Dateien auswählen</source>
        <translation>Select all files</translation>
    </message>
    <message>
        <source>Alle Dateien abwählen</source>
        <translation>Select no files</translation>
    </message>
    <message>
        <source>Ansicht aktualisieren</source>
        <translation>Refresh the view</translation>
    </message>
    <message>
        <source>Knappwerk beenden</source>
        <translation>Quit Knappwerk</translation>
    </message>
    <message>
        <source>F9</source>
        <translation>F9</translation>
    </message>
    <message>
        <source>Umschalt+F9</source>
        <translation>Shift+F9</translation>
    </message>
    <message>
        <source>Strg+Umschalt+B</source>
        <translation>Ctrl+Shift+B</translation>
    </message>
    <message>
        <source> (Eingabe)</source>
        <translation> (Enter)</translation>
    </message>
    <message>
        <source>F4</source>
        <translation>F4</translation>
    </message>
    <message>
        <source>Entf</source>
        <translation>Del</translation>
    </message>
    <message>
        <source>Strg+A</source>
        <translation>Ctrl+A</translation>
    </message>
    <message>
        <source>Strg+Umschalt+A</source>
        <translation>Ctrl+Shift+A</translation>
    </message>
    <message>
        <source>F5</source>
        <translation>F5</translation>
    </message>
    <message>
        <source>Strg+,</source>
        <translation>Ctrl+,</translation>
    </message>
    <message>
        <source>Strg+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>Optimize</source>
        <translation>Optimize</translation>
    </message>
    <message>
        <source>De-Bak</source>
        <translation>De-Bak</translation>
    </message>
    <message>
        <source>Öffnen</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>In Notepad öffnen</source>
        <translation>Open in the text editor</translation>
    </message>
    <message>
        <source>Löschen</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Alle HTML-Dateien im Ordner optimieren</source>
        <translation>Compact all HTML files in the folder</translation>
    </message>
    <message>
        <source>Alle HTML-Dateien inkl. Unterordner optimieren</source>
        <translation>Compact all HTML files incl. subfolders</translation>
    </message>
    <message>
        <source>%v von %m</source>
        <translation>%v of %m</translation>
    </message>
    <message>
        <source>Stopp</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Nach der laufenden Datei anhalten (Esc)</source>
        <translation>Stop after the current file (Esc)</translation>
    </message>
    <message>
        <source>Linksklick: Verzeichnis auswählen<byte value="xd"/>Rechtsklick: Alle HTML-Dateien im Ordner optimieren</source>
        <translation>Left click: choose the folder<byte value="xd"/>Right click: compact all HTML files in the folder</translation>
    </message>
    <message>
        <source> Datei(en) insg.</source>
        <translation> file(s) in all</translation>
    </message>
    <message>
        <source> Datei(en) selekt.</source>
        <translation> file(s) selected</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Backup</translation>
    </message>
    <message>
        <source>Kein Backup</source>
        <translation>No backup</translation>
    </message>
    <message>
        <source>Für die Datei „%1“ konnte kein Programm gestartet werden.</source>
        <translation>No program could be started for the file &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>knappwerk::TFrmOptions</name>
    <message>
        <source>Hallo, schön, dass Sie da sind!
Dies ist Ihr Knappwerk.</source>
        <translation>Hello, good to see you!
This is your Knappwerk.</translation>
    </message>
    <message>
        <source>© 2024 Knappwerk-Projekt</source>
        <translation>© 2024 Knappwerk project</translation>
    </message>
    <message>
        <source>Einstellungen</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>&amp;Infos</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>&amp;Optionen</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>&amp;Statistik</source>
        <translation>&amp;Statistics</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Version 1.0</source>
        <translation>Version 1.0</translation>
    </message>
    <message>
        <source>Dieses Programm ist FreeWare und darf
kostenfrei verwendet werden.
Der Autor haftet nicht für Schäden jeglicher Art.</source>
        <translation>This program is freeware and may
be used free of charge.
The author is not liable for damages of any kind.</translation>
    </message>
    <message>
        <source>Aktuelle Versionen dieses Programmes
erhalten Sie unter:</source>
        <translation>Current versions of this program
are to be had at:</translation>
    </message>
    <message>
        <source>E-Mail an den Autor</source>
        <translation>E-mail to the author</translation>
    </message>
    <message>
        <source>Aktuelle Versionen</source>
        <translation>Current versions</translation>
    </message>
    <message>
        <source>&amp;Backup-Datei erstellen</source>
        <translation>Make a &amp;backup file</translation>
    </message>
    <message>
        <source>Backup-Dateien erstellen im Quellverzeichnis erstellen</source>
        <translation>Backup files are made in the source folder</translation>
    </message>
    <message>
        <source>Bestehende Backup-Datei immer übe&amp;rschreiben</source>
        <translation>Always ove&amp;rwrite an existing backup file</translation>
    </message>
    <message>
        <source>Bestehende Backup-Dateien wird ohne Nachfrage überschrieben</source>
        <translation>Existing backup files are overwritten without asking</translation>
    </message>
    <message>
        <source>&amp;Hilfetexte anzeigen</source>
        <translation>Show &amp;hints</translation>
    </message>
    <message>
        <source>Hilfetexte (Hints) werden angezeigt</source>
        <translation>Hints are shown</translation>
    </message>
    <message>
        <source>&amp;Leerzeichen zwischen Tags entfernen</source>
        <translation>Remove b&amp;lanks between tags</translation>
    </message>
    <message>
        <source>HTML-Datei wird kleiner</source>
        <translation>The HTML file gets smaller</translation>
    </message>
    <message>
        <source>&amp;Gründlich</source>
        <translation>&amp;Thorough</translation>
    </message>
    <message>
        <source>Nur Leerraum entfernen, den kein Browser zeigt (liest dazu die Stylesheets der Seite)</source>
        <translation>Remove only whitespace that no browser shows (reads the page&apos;s style sheets for it)</translation>
    </message>
    <message>
        <source>Diese Einstellung verringert die Größe der HTML-Datei. Unter Umständen können aber auch notwendige Leerzeichen entfernt werden.</source>
        <translation>This setting makes the HTML file smaller. It may, however, also remove blanks that are needed.</translation>
    </message>
    <message>
        <source>Nicht referenzierte Einträge löschen</source>
        <translation>Delete unreferenced entries</translation>
    </message>
    <message>
        <source>Ini-Datei aufräumen</source>
        <translation>Tidy up the ini file</translation>
    </message>
    <message>
        <source>Nicht referenzierte Einträge werden gelöscht</source>
        <translation>Unreferenced entries are deleted</translation>
    </message>
    <message>
        <source>Bisher haben Sie</source>
        <translation>So far you have</translation>
    </message>
    <message>
        <source>%d Dateien optimiert</source>
        <translation>compacted %d files</translation>
    </message>
    <message>
        <source>und damit</source>
        <translation>and thereby</translation>
    </message>
    <message>
        <source>%.2n kBytes eingespart.</source>
        <translation>saved %.2n kBytes.</translation>
    </message>
</context>
</TS>
