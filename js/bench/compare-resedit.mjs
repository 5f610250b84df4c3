// The npm package kesto side by side with resedit (installed from npm into a folder of
// its own, never into the project) on the same edits of the same files, in one Node
// process: which files each accepts, whether its output reads back without errors
// (kesto's dump), whether both give the strings asked for, and the time per edit
// (median of 301 runs after 100 warm-up runs, so that both run optimised), in memory,
// without the file writes.
//
//   node js/bench/compare-resedit.mjs KESTO_PACKAGE RESEDIT_DIR ICO FILE...
//
// KESTO_PACKAGE is the installed package's folder (build/npm/js/test-install/
// node_modules/kesto after the npm tests), RESEDIT_DIR the folder of
//   npm install --prefix RESEDIT_DIR resedit
import fs from 'fs';
import path from 'path';
import { createRequire } from 'module';
import { pathToFileURL } from 'url';

const [kestoDir, reseditDir, icoPath, ...files] = process.argv.slice(2);
if (!kestoDir || !reseditDir || !icoPath || files.length === 0) {
  console.error('usage: compare-resedit.mjs KESTO_PACKAGE RESEDIT_DIR ICO FILE...');
  process.exit(2);
}
const kesto = createRequire(import.meta.url)(path.resolve(kestoDir));
const ResEdit = await import(
  pathToFileURL(path.join(reseditDir, 'node_modules', 'resedit', 'dist', 'index.js')).href
);
const ico = fs.readFileSync(icoPath);
const strings = { CompanyName: 'Example Ltd', FileDescription: 'Edited', ProductName: 'Example' };

// The same change through each: three version strings, the file version, the icon.
function withKesto(bytes) {
  return kesto.edit(bytes, { setVersionString: strings, setFileVersion: '1.2.3.4', setIcon: ico });
}
function withResedit(bytes) {
  const exe = ResEdit.NtExecutable.from(bytes, { ignoreCert: true });
  const res = ResEdit.NtExecutableResource.from(exe);
  const language = 1033;
  let version = ResEdit.Resource.VersionInfo.fromEntries(res.entries)[0];
  if (!version) version = ResEdit.Resource.VersionInfo.createEmpty();
  version.setStringValues({ lang: language, codepage: 1200 }, strings);
  version.setFileVersion(1, 2, 3, 4, language);
  version.outputToResourceEntries(res.entries);
  const iconFile = ResEdit.Data.IconFile.from(ico);
  const groups = ResEdit.Resource.IconGroupEntry.fromEntries(res.entries);
  const group = groups.length > 0 ? groups[0].id : 1;
  ResEdit.Resource.IconGroupEntry.replaceIconsForResource(
    res.entries, group, groups.length > 0 ? groups[0].lang : language, iconFile.icons.map((icon) => icon.data));
  res.outputResource(exe);
  return new Uint8Array(exe.generate());
}

// Whether the output reads back whole and holds the strings.
function check(output) {
  const dump = kesto.dump(output);
  const errors = Object.keys(dump.errors);
  const tables = (dump.version_info && dump.version_info.string_tables) || [];
  const hasStrings = tables.some((table) => table.strings.CompanyName === strings.CompanyName);
  return errors.length === 0 ? (hasStrings ? 'ok' : 'strings missing') : `errors: ${errors.join(',')}`;
}

function medianMs(edit, bytes, runs) {
  for (let i = 0; i < 100; ++i) edit(bytes);
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    edit(bytes);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return times.sort((a, b) => a - b)[Math.floor(runs / 2)];
}

console.log('| file | size | kesto | resedit | kesto ms/edit | resedit ms/edit | ratio |');
console.log('|---|---:|---|---|---:|---:|---:|');
for (const file of files) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const row = { kesto: null, resedit: null };
  for (const [name, edit] of [['kesto', withKesto], ['resedit', withResedit]]) {
    try {
      const status = check(edit(bytes));
      row[name] = { status, ms: medianMs(edit, bytes, 301) };
    } catch (error) {
      row[name] = { status: `refused: ${String(error.message).split('\n')[0].slice(0, 60)}` };
    }
  }
  const ms = (entry) => (entry.ms === undefined ? '-' : entry.ms.toFixed(2));
  const ratio = row.kesto.ms && row.resedit.ms ? (row.resedit.ms / row.kesto.ms).toFixed(1) + '×' : '-';
  console.log(`| ${path.basename(file)} | ${bytes.length} | ${row.kesto.status} | ${row.resedit.status} | ` +
    `${ms(row.kesto)} | ${ms(row.resedit)} | ${ratio} |`);
}
