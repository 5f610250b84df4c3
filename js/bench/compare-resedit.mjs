// The npm package kesto side by side with resedit (installed from npm into a folder of
// its own, never into the project) on the same edits of the same files: which files each
// accepts, whether its output reads back without errors (kesto's dump), whether both give
// the strings asked for, and the time per edit, in memory, without the file writes. Both
// tools are timed in one fresh Node process per file, taking turns, in several such
// processes (KESTO_BENCH_PROCESSES, 3): the mean of each one's edits 2 to 10, as a build
// script makes a few (the first, which compiles the code it runs, apart), the median of
// 1001 edits after 1000, and after 20000, when V8 has optimised both.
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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function timeOne(edit, bytes) {
  const start = process.hrtime.bigint();
  edit(bytes);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// `count` edits by each tool, taking turns in blocks of `block`: both run in the same
// state of the process and of the machine, which moves by up to twice from one process
// to the next (how the memory they get falls), as much for either tool.
function inTurns(names, bytes, count, block) {
  const times = Object.fromEntries(names.map((name) => [name, []]));
  for (let done = 0; done < count; done += block) {
    for (const name of names) {
      for (let i = done; i < Math.min(count, done + block); ++i) times[name].push(timeOne(tools[name], bytes));
    }
  }
  return times;
}

const tools = { kesto: withKesto, resedit: withResedit };
// `--times FILE TURN TOOL...` after the usual arguments: the tools' times on one file in
// this (fresh) process, taking turns, the one that goes first rotated by TURN: each
// one's first edit, the mean of its edits 2 to 10, the median of the 1001 edits after
// its first 1000, and the median of 1001 after 20000. V8 optimises a WebAssembly
// function only once it has run a while (about 1.8 MB of its code), so that after 1000
// edits part of the module still runs as first compiled; JavaScript is optimised sooner.
if (timesAt >= 0) {
  const [file, turn, ...accepted] = process.argv.slice(timesAt + 1);
  const names = accepted.map((_, i) => accepted[(i + Number(turn)) % accepted.length]);
  const bytes = new Uint8Array(fs.readFileSync(file));
  const first = inTurns(names, bytes, 10, 1);
  inTurns(names, bytes, 990, 100);
  const warm = inTurns(names, bytes, 1001, 91);
  inTurns(names, bytes, 20000 - 2001, 500);
  const steady = inTurns(names, bytes, 1001, 91);
  const result = {};
  for (const name of names) {
    const fresh = first[name].slice(1).reduce((sum, t) => sum + t, 0) / (first[name].length - 1);
    result[name] = { first: first[name][0], fresh, warm: median(warm[name]), steady: median(steady[name]) };
  }
  console.log(JSON.stringify(result));
  process.exit(0);
}

// Each file is timed in `processes` fresh processes; a row gives the median of each
// tool's times over them and the range of the ratios.
const processes = Number(process.env.KESTO_BENCH_PROCESSES || 3);
function timesOf(file, turn, accepted) {
  const args = [...process.argv.slice(1), '--times', file, String(turn), ...accepted];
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
  const status = {};
  for (const [name, edit] of Object.entries(tools)) {
    try {
      status[name] = check(edit(bytes));
    } catch (error) {
      status[name] = `refused: ${String(error.message).split('\n')[0].slice(0, 60)}`;
    }
  }
  const accepted = Object.keys(tools).filter((name) => !status[name].startsWith('refused'));
  const runs = [];
  for (let turn = 0; turn < processes && accepted.length > 0; ++turn) runs.push(timesOf(file, turn, accepted));
  const of = (name, phase) => runs.map((run) => run[name] && run[name][phase]).filter((t) => t !== undefined);
  const ms = (name, phase) => (of(name, phase).length === 0 ? '-' : median(of(name, phase)).toFixed(3));
  const cells = phases.map(([phase]) => {
    const first = (name) => (phase === 'fresh' && of(name, 'first').length ? ` (${median(of(name, 'first')).toFixed(1)})` : '');
    const ratios = runs.filter((run) => run.kesto && run.resedit).map((run) => run.resedit[phase] / run.kesto[phase]);
    const range = ratios.length ? `${Math.min(...ratios).toFixed(1)}-${Math.max(...ratios).toFixed(1)}×` : '-';
    return `${ms('kesto', phase)}${first('kesto')} | ${ms('resedit', phase)}${first('resedit')} | ${range}`;
  });
  console.log(`| ${path.basename(file)} | ${bytes.length} | ${status.kesto} | ${status.resedit} | ${cells.join(' | ')} |`);
}
