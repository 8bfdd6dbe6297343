-- Sample advertisements for development, screenshots and tests: the house advertisements,
-- always shown, and campaigns over different dates, daily windows, weekdays and click
-- budgets. The pop-up pictures (KEP) are drawn by the build: lapora-sample-pictures writes
-- the statements that fill them.

INSERT INTO tbl_Hdetes_sum
  (AZON, DATKEZD, DATVEG, NAPIMEGJKEZDTIME, NAPIMEGJVEGETIME, TIP,
   VASARNAP, HETFO, KEDD, SZERDA, CSUTORTOK, PENTEK, SZOMBAT, HATRALEVOKLIKK)
VALUES
  -- House advertisements in the box: every day, all day.
  (1, '2000-01-01', '2099-12-31', '00:00:00', '23:59:59', 1, 1, 1, 1, 1, 1, 1, 1, 1000000),
  (2, '2000-01-01', '2099-12-31', '00:00:00', '23:59:59', 1, 1, 1, 1, 1, 1, 1, 1, 1000000),
  (3, '2000-01-01', '2099-12-31', '00:00:00', '23:59:59', 1, 1, 1, 1, 1, 1, 1, 1, 1000000),
  (4, '2000-01-01', '2099-12-31', '00:00:00', '23:59:59', 1, 1, 1, 1, 1, 1, 1, 1, 1000000),
  -- House pop-ups.
  (5, '2000-01-01', '2099-12-31', '00:00:00', '23:59:59', 3, 1, 1, 1, 1, 1, 1, 1, 1000000),
  (6, '2000-01-01', '2099-12-31', '00:00:00', '23:59:59', 3, 1, 1, 1, 1, 1, 1, 1, 1000000),
  -- Box campaigns.
  -- Working days in office hours, from 2020 on.
  (11, '2020-01-01', '2099-12-31', '08:00:00', '18:00:00', 1, 0, 1, 1, 1, 1, 1, 0, 500),
  -- November 2018 only, every day.
  (12, '2018-11-01', '2018-11-30', '00:00:00', '23:59:59', 1, 1, 1, 1, 1, 1, 1, 1, 200),
  -- A future campaign.
  (13, '2090-01-01', '2090-12-31', '00:00:00', '23:59:59', 1, 1, 1, 1, 1, 1, 1, 1, 200),
  -- Weekend evenings, from 2020 on.
  (14, '2020-01-01', '2099-12-31', '18:00:00', '23:59:59', 1, 1, 0, 0, 0, 0, 0, 1, 300),
  -- Its clicks are all delivered.
  (15, '2000-01-01', '2099-12-31', '00:00:00', '23:59:59', 1, 1, 1, 1, 1, 1, 1, 1, 0),
  -- One Friday evening hour, 30 November 2018.
  (16, '2018-11-30', '2018-11-30', '21:00:00', '22:00:00', 1, 0, 0, 0, 0, 0, 1, 0, 50),
  -- Pop-up campaigns: a current one with two clicks to deliver, and an ended one.
  (21, '2020-01-01', '2099-12-31', '00:00:00', '23:59:59', 3, 1, 1, 1, 1, 1, 1, 1, 2),
  (22, '2018-01-01', '2018-12-31', '00:00:00', '23:59:59', 3, 1, 1, 1, 1, 1, 1, 1, 100);

INSERT INTO tbl_Hdetes
  (AZON, CIM, SORA, SORB, SORC, LINK, AMEGJELEN, BMEGJELEN, CMEGJELEN)
VALUES
  (1, 'Lapora – a könyv és a könyvszakma kislexikona', 'Ezerötszázhuszonöt szócikk', 'a kéziratoktól az e-könyvig,',
   'kereséssel és betűrendes jegyzékkel.', 'https://www.example.org/lapora', 1, 1, 1),
  (2, 'Brindex-adatbázismotor', 'Beágyazható relációs adatbázismotor', 'egyetlen fájlban:',
   'indexek, titkosítás, SQL.', 'https://brindex.example.org', 1, 1, 1),
  (3, 'Könyvszakmai hírek', 'Kiadók, könyvtárak, könyvkereskedések:', 'friss szakmai olvasnivaló',
   'hétről hétre.', 'https://konyvszakma.example.org', 1, 1, 1),
  (4, 'Írjon nekünk!', 'Hiányzó címszót talált?', '', 'Javaslatait szívesen fogadjuk.',
   'mailto:lapora@example.org', 1, 1, 1),
  (5, 'Lapora mobilon', '', '', '', 'https://play.example.org/developer/lapora', 1, 1, 1),
  (6, 'bdxsql – SQL-parancsértelmező', '', '', '', 'https://brindex.example.org/bdxsql', 1, 1, 1),
  (11, 'Papírmalom Kiadó – őszi újdonságok', 'Kézzel merített papír,', 'bibliofil kiadások,',
   'kötészeti műhely.', 'https://papirmalom.example.org', 1, 0, 1),
  (12, 'Novemberi könyvvásár', 'Harminc kiadó,', 'háromszáz új cím,', 'egy hétvége.',
   'https://konyvvasar.example.org/2018', 0, 1, 1),
  (13, 'Jövőbeli kampány', 'Ez a hirdetés', 'még nem', 'jelenhet meg.',
   'https://jovo.example.org', 1, 1, 1),
  (14, 'Hétvégi esti olvasókör', 'Szombat és vasárnap este', 'felolvasások', 'a Betű kávézóban.',
   'https://olvasokor.example.org', 1, 1, 0),
  (15, 'Elfogyott keret', 'Ennek a hirdetésnek', 'nincs több', 'kattintása.',
   'https://keret.example.org', 1, 1, 1),
  (16, 'Péntek esti dedikálás', 'Ma este kilenctől', 'a szerzők dedikálnak', 'a Kossuth téren.',
   'https://dedikalas.example.org', 1, 1, 1),
  (21, 'Antikvárium a sarkon', '', '', '', 'https://antikvarium.example.org', 1, 1, 1),
  (22, 'Lejárt felugró hirdetés', '', '', '', 'https://lejart.example.org', 1, 1, 1);
