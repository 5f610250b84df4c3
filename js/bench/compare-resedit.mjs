// The npm package kesto side by side with resedit (installed from npm into a folder of
// its own, never into the project) on the same edits of the same files, in one Node
// process: which files each accepts, whether its output reads back without errors
// (kesto's dump), whether both give the strings asked for, and the time per edit, in
// memory, without the file writes, each tool and file in a fresh Node process of its own:
// the mean of its edits 2 to 10, as a build script makes a few (the first, which
// compiles the code it runs, apart), the median of 1001 edits after 1000, and after
// 20000, when V8 has optimised both.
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

// `--times TOOL FILE` follows the usual arguments in the processes this one starts.
const timesAt = process.argv.indexOf('--times');
const [kestoDir, reseditDir, icoPath, ...files] = process.argv.slice(2, timesAt < 0 ? undefined : timesAt);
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

const median = (times) => times.sort((a, b) => a - b)[Math.floor(times.length / 2)];

const tools = { kesto: withKesto, resedit: withResedit };
// `--times TOOL FILE` after the usual arguments: one tool's times on one file in this
// (fresh) process: the first edit, the mean of edits 2 to 10, the median of the 1001
// edits after the first 1000, and the median of 1001 after 20000. V8 optimises a
// WebAssembly function only once it has run a while (about 1.8 MB of its code), so that
// after 1000 edits part of the module still runs as first compiled; JavaScript is
// optimised sooner.
if (timesAt >= 0) {
  const [tool, file] = process.argv.slice(timesAt + 1);
  const bytes = new Uint8Array(fs.readFileSync(file));
  const edit = tools[tool];
  const first = timesMs(edit, bytes, 10);
  timesMs(edit, bytes, 990);
  const warm = median(timesMs(edit, bytes, 1001));
  timesMs(edit, bytes, 20000 - 2001);
  const steady = median(timesMs(edit, bytes, 1001));
  const fresh = first.slice(1).reduce((sum, t) => sum + t, 0) / (first.length - 1);
  console.log(JSON.stringify({ first: first[0], fresh, warm, steady }));
  process.exit(0);
}

function timesOf(tool, file) {
  const args = [...process.argv.slice(1), '--times', tool, file];
  return JSON.parse(execFileSync(process.execPath, args));
}

// Each row: which tool accepts the file and whether its output reads back with the
// strings; then, per phase, both tools' ms per edit and how many times as fast kesto is.
const phases = [['fresh', 'edits 2-10'], ['warm', 'after 1000'], ['steady', 'after 20000']];
const heads = phases.map(([phase, title]) => {
  const first = phase === 'fresh' ? ' (first)' : '';
  return `kesto, ${title}${first} | resedit${first} | ratio`;
});
console.log(`| file | size | kesto | resedit | ${heads.join(' | ')} |`);
console.log(`|---|---:|---|---|${phases.map(() => '---:|---:|---:|').join('')}`);
for (const file of files) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const row = {};
  for (const [name, edit] of Object.entries(tools)) {
    try {
      row[name] = { status: check(edit(bytes)), times: timesOf(name, file) };
    } catch (error) {
      row[name] = { status: `refused: ${String(error.message).split('\n')[0].slice(0, 60)}` };
    }
  }
  const { kesto: k, resedit: r } = row;
  const cells = phases.map(([phase]) => {
    const of = (entry) => entry.times && entry.times[phase];
    const ms = (entry) => (of(entry) === undefined ? '-' : of(entry).toFixed(3));
    const first = (entry) => (phase === 'fresh' && entry.times ? ` (${entry.times.first.toFixed(1)})` : '');
    const ratio = of(k) && of(r) ? `${(of(r) / of(k)).toFixed(1)}×` : '-';
    return `${ms(k)}${first(k)} | ${ms(r)}${first(r)} | ${ratio}`;
  });
  console.log(`| ${path.basename(file)} | ${bytes.length} | ${k.status} | ${r.status} | ${cells.join(' | ')} |`);
}
