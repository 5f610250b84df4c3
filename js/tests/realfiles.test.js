'use strict';
// The package and the kesto tool on programs of outside toolchains, where they are
// installed: MinGW-w64 builds (PE32 and PE32+, stripped and with their COFF symbols), a
// Go program, an mcs assembly, an NSIS installer, and Wine's own programs. Each edit
// gives the tool's bytes, or is refused by both.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const kesto = require('kesto');
const { samples, runTool, scratchDir } = require('./common.js');

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  return !result.error && result.status === 0;
}

// The programs that this machine's toolchains build, and the Wine programs it has.
function buildInputs(dir) {
  const inputs = [];
  const source = path.join(dir, 'hello.c');
  fs.writeFileSync(source, '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n');
  for (const [compiler, name, flags] of [
    ['i686-w64-mingw32-gcc', 'mingw32.exe', ['-s']],
    ['x86_64-w64-mingw32-gcc', 'mingw64.exe', ['-s']],
    ['x86_64-w64-mingw32-gcc', 'mingw64-symbols.exe', []],
  ]) {
    const output = path.join(dir, name);
    if (run(compiler, ['-O2', ...flags, source, '-o', output])) inputs.push(output);
  }
  fs.writeFileSync(path.join(dir, 'hello.go'), 'package main\nimport "fmt"\nfunc main() { fmt.Println("hello") }\n');
  const goEnv = { ...process.env, GOOS: 'windows', GOARCH: 'amd64', GO111MODULE: 'off',
    GOCACHE: path.join(dir, 'gocache'), GOPATH: path.join(dir, 'gopath') };
  if (run('go', ['build', '-o', 'go.exe', 'hello.go'], { cwd: dir, env: goEnv })) inputs.push(path.join(dir, 'go.exe'));
  fs.writeFileSync(path.join(dir, 'Hello.cs'), 'class Hello { static void Main() { System.Console.WriteLine("hi"); } }\n');
  if (run('mcs', ['-out:mcs.exe', 'Hello.cs'], { cwd: dir })) inputs.push(path.join(dir, 'mcs.exe'));
  fs.writeFileSync(path.join(dir, 'setup.nsi'),
    'OutFile "nsis.exe"\nInstallDir "$TEMP\\kesto"\nSection\nSetOutPath $INSTDIR\nFile hello.c\nSectionEnd\n');
  if (run('makensis', ['-V1', 'setup.nsi'], { cwd: dir })) inputs.push(path.join(dir, 'nsis.exe'));
  const wine = '/usr/lib/x86_64-linux-gnu/wine';
  for (const file of ['x86_64-windows/notepad.exe', 'x86_64-windows/regedit.exe', 'i386-windows/comdlg32.dll']) {
    if (fs.existsSync(path.join(wine, file))) inputs.push(path.join(wine, file));
  }
  return inputs;
}

test('edits of outside toolchains\' programs give the tool\'s bytes', (t) => {
  const dir = scratchDir(t);
  const inputs = buildInputs(dir);
  if (inputs.length === 0) return t.skip('no MinGW-w64, Go, mcs, NSIS or Wine here');
  runTool(['extract', '-o', path.join(dir, 'icons'), samples.find((f) => f.endsWith('icons64.dll'))], [0]);
  const icons = path.join(dir, 'icons');
  const ico = path.join(icons, fs.readdirSync(icons).find((name) => name.endsWith('.ico')));
  const cases = [
    [['--set-icon', ico], { setIcon: ico }],
    [['--set-version-string', 'CompanyName', 'Example', '--set-file-version', '1.2.3.4'],
      { setVersionString: { CompanyName: 'Example' }, setFileVersion: '1.2.3.4' }],
    [['--set-resource-string', '5', 'five'], { setResourceString: { 5: 'five' } }],
    // The programs' own manifests (or none), read by the package's XML reader.
    [['--set-requested-execution-level', 'requireAdministrator'], { setRequestedExecutionLevel: 'requireAdministrator' }],
  ];
  const viaTool = path.join(dir, 'edited');
  let compared = 0;
  for (const input of inputs) {
    for (const [args, options] of cases) {
      fs.copyFileSync(input, viaTool);
      const toolAccepts = runTool(['edit', ...args, viaTool]) !== null && !fs.readFileSync(viaTool).equals(fs.readFileSync(input));
      let edited = null;
      try {
        edited = kesto.edit(fs.readFileSync(input), options);
      } catch (error) {
        assert.ok(error instanceof kesto.KestoError, `${input} ${args[0]}: ${error.message}`);
      }
      const what = `${path.basename(input)} ${args[0]}`;
      assert.equal(edited !== null, toolAccepts, `${what}: accepted by both or by neither`);
      if (edited !== null) {
        assert.ok(Buffer.from(edited).equals(fs.readFileSync(viaTool)), `${what}: the tool's bytes`);
        ++compared;
      }
    }
  }
  t.diagnostic(`${inputs.length} programs, ${compared} edits compared`);
});
