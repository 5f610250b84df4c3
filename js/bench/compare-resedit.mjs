// The npm package kesto side by side with resedit (installed from npm into a folder of
// its own, never into the project) on the same edits of the same files, in one Node
// process: which files each accepts, whether its output reads back without errors
// (kesto's dump), whether both give the strings asked for, and the time per edit, in
// memory, without the file writes: in a fresh Node process (the mean of its edits 2 to
// 10, as a build script makes a few; the first, which compiles the code it runs, apart)
// and once both run optimised (the median of 1001 edits after 1000).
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
import { execFileSync } from 'child_process';

// `--fresh TOOL FILE` after the usual arguments: the times of ten edits in this process.
const fresh = process.argv.indexOf('--fresh');
const [kestoDir, reseditDir, icoPath, ...files] = process.argv.slice(2, fresh < 0 ? undefined : fresh);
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

function timesMs(edit, bytes, runs) {
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    edit(bytes);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return times;
}

function medianMs(edit, bytes, runs) {
  timesMs(edit, bytes, 1000);
  return timesMs(edit, bytes, runs).sort((a, b) => a - b)[Math.floor(runs / 2)];
}

const tools = { kesto: withKesto, resedit: withResedit };
if (fresh >= 0) {
  const [tool, file] = process.argv.slice(fresh + 1);
  console.log(JSON.stringify(timesMs(tools[tool], new Uint8Array(fs.readFileSync(file)), 10)));
  process.exit(0);
}

// The first edit and the mean of edits 2 to 10 in a fresh process.
function freshMs(tool, file) {
  const times = JSON.parse(execFileSync(process.execPath, [...process.argv.slice(1), '--fresh', tool, file]));
  return { first: times[0], next: times.slice(1).reduce((sum, t) => sum + t, 0) / (times.length - 1) };
}

console.log('| file | size | kesto | resedit | kesto ms/edit, fresh (first) | resedit, fresh (first) | ratio | kesto ms/edit, optimised | resedit, optimised | ratio |');
console.log('|---|---:|---|---|---:|---:|---:|---:|---:|---:|');
for (const file of files) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const row = { kesto: null, resedit: null };
  for (const [name, edit] of Object.entries(tools)) {
    try {
      const status = check(edit(bytes));
      row[name] = { status, fresh: freshMs(name, file), ms: medianMs(edit, bytes, 1001) };
    } catch (error) {
      row[name] = { status: `refused: ${String(error.message).split('\n')[0].slice(0, 60)}` };
    }
  }
  const ms = (value) => (value === undefined ? '-' : value.toFixed(3));
  const freshOf = (entry) => (entry.fresh ? `${ms(entry.fresh.next)} (${entry.fresh.first.toFixed(1)})` : '-');
  const ratio = (a, b) => (a && b ? (b / a).toFixed(1) + '×' : '-');
  const { kesto: k, resedit: r } = row;
  console.log(`| ${path.basename(file)} | ${bytes.length} | ${k.status} | ${r.status} | ${freshOf(k)} | ${freshOf(r)} | ` +
    `${ratio(k.fresh && k.fresh.next, r.fresh && r.fresh.next)} | ${ms(k.ms)} | ${ms(r.ms)} | ${ratio(k.ms, r.ms)} |`);
}
