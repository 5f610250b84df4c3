'use strict';
// kesto.edit and kesto.rcedit against `kesto edit`: the same changes give the same
// bytes, on files and on bytes; errors are the library's classes; files are replaced
// whole or not at all.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const { execFileSync } = require('child_process');
const path = require('path');
const kesto = require('kesto');
const rcedit = require('kesto/rcedit');
const { samples, runTool, scratchDir } = require('./common.js');

const sample = (name) => samples.find((file) => path.basename(file) === name);

// The files the options take: an icon file made by the tool from a sample's icon group,
// manifests (a bare one; one with a level, comments and prefixes; one in UTF-16) and
// some bytes.
function optionFiles(dir) {
  const icons = path.join(dir, 'icons');
  runTool(['extract', '-o', icons, sample('icons64.dll')], [0]);
  const ico = fs.readdirSync(icons).find((name) => name.endsWith('.ico'));
  const files = {
    ico: path.join(icons, ico),
    manifest: path.join(dir, 'app.manifest'),
    prefixedManifest: path.join(dir, 'prefixed.manifest'),
    utf16Manifest: path.join(dir, 'utf16.manifest'),
    data: path.join(dir, 'data.bin'),
  };
  fs.writeFileSync(
    files.manifest,
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' +
      '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"/>\n'
  );
  fs.writeFileSync(
    files.prefixedManifest,
    "<?xml version='1.0'?>\r\n<asmv1:assembly xmlns:asmv1='urn:schemas-microsoft-com:asm.v1'>\r\n" +
      "  <!-- <requestedExecutionLevel level='x'/> -->\r\n  <asmv3:trustInfo xmlns:asmv3='urn:schemas-microsoft-com:asm.v3'>" +
      "<asmv3:security><asmv3:requestedPrivileges><asmv3:requestedExecutionLevel uiAccess='false' level = 'asInvoker' />" +
      '</asmv3:requestedPrivileges></asmv3:security></asmv3:trustInfo>\r\n</asmv1:assembly>\r\n'
  );
  fs.writeFileSync(
    files.utf16Manifest,
    Buffer.from('\ufeff<?xml version="1.0" encoding="UTF-16"?><assembly manifestVersion="1.0"><file name="ä.dll"/></assembly>', 'utf16le')
  );
  fs.writeFileSync(files.data, Buffer.from([0, 1, 2, 0xff, 0x80]));
  return files;
}

// Each row: the tool's arguments and the package's options for the same change.
function editCases(files) {
  return [
    ['icon', ['--set-icon', files.ico], { setIcon: files.ico }],
    [
      'version strings',
      ['--set-version-string', 'CompanyName', 'Exämple Ltd', '--set-version-string', 'Comments', ''],
      { setVersionString: { CompanyName: 'Exämple Ltd', Comments: '' } },
    ],
    [
      'version strings of three and four bytes a character, and a lone surrogate (U+FFFD)',
      ['--set-version-string', 'ProductName', '€ 日本 😀', '--set-version-string', 'Comments', 'a\ufffdb'],
      { setVersionString: { ProductName: '€ 日本 😀', Comments: 'a\ud800b' } },
    ],
    [
      'file and product version',
      ['--set-file-version', '1.2.3.4', '--set-product-version', '5.6'],
      { setFileVersion: '1.2.3.4', setProductVersion: '5.6' },
    ],
    ['manifest', ['--application-manifest', files.manifest], { applicationManifest: files.manifest }],
    [
      'execution level',
      ['--set-requested-execution-level', 'requireAdministrator'],
      { setRequestedExecutionLevel: 'requireAdministrator' },
    ],
    ...[files.prefixedManifest, files.utf16Manifest].map((manifest) => [
      `execution level in ${path.basename(manifest)}`,
      ['--application-manifest', manifest, '--set-requested-execution-level', 'highestAvailable'],
      { applicationManifest: manifest, setRequestedExecutionLevel: 'highestAvailable' },
    ]),
    [
      'strings of the string tables',
      ['--set-resource-string', '7', 'seven', '--set-resource-string', '300', 'ünicode'],
      { setResourceString: { 7: 'seven', 300: 'ünicode' } },
    ],
    [
      'resources set by id, type word and name, one deleted',
      ['--set-resource', '10', 'name:DATA', files.data, '--set-resource', 'name:MINE', '3', files.data,
        '--set-resource', 'rcdata', 'name:7', files.data, '--delete-resource', 'group_icon', '1'],
      {
        setResource: [
          { type: 10, name: 'DATA', data: files.data },
          { type: 'name:MINE', name: 3, data: fs.readFileSync(files.data) },
          { type: 'RCDATA', name: 'name:7', data: files.data },
        ],
        deleteResource: [{ type: 'group_icon', name: 1 }],
      },
    ],
    [
      'a language for what is new',
      ['--language', '1031', '--set-resource-string', '1', 'eins', '--set-icon', files.ico],
      { language: 1031, setResourceString: { 1: 'eins' }, setIcon: files.ico },
    ],
  ];
}

test('the same edits through the package and the tool give the same bytes', (t) => {
  const dir = scratchDir(t);
  const files = optionFiles(dir);
  for (const input of ['icons32.exe', 'icons64.dll', 'noicons.dll']) {
    for (const [what, args, options] of editCases(files)) {
      if (input !== 'icons32.exe' && args.includes('--delete-resource')) continue;
      const viaTool = path.join(dir, `tool-${input}`);
      const viaPackage = path.join(dir, `package-${input}`);
      fs.copyFileSync(sample(input), viaTool);
      fs.copyFileSync(sample(input), viaPackage);
      runTool(['edit', ...args, viaTool], [0]);
      kesto.edit(viaPackage, options);
      const expected = fs.readFileSync(viaTool);
      assert.ok(!expected.equals(fs.readFileSync(sample(input))), `${input}, ${what}: changed`);
      assert.ok(fs.readFileSync(viaPackage).equals(expected), `${input}, ${what}: in place`);
      const fromBytes = kesto.edit(fs.readFileSync(sample(input)), options);
      assert.ok(fromBytes instanceof Uint8Array);
      assert.ok(Buffer.from(fromBytes).equals(expected), `${input}, ${what}: bytes`);
    }
  }
});

// Marks the resource section as holding more than resources (the unused data directory
// 7 pointed into it), so that an edit must add a section and keep the old one whole.
function withSharedResourceSection(image) {
  const bytes = Buffer.from(image);
  const pe = bytes.readUInt32LE(0x3c);
  const sections = bytes.readUInt16LE(pe + 6);
  const optional = pe + 24;
  const directories = optional + (bytes.readUInt16LE(optional) === 0x20b ? 112 : 96);
  const resourceRva = bytes.readUInt32LE(directories + 8 * 2);
  const table = optional + bytes.readUInt16LE(pe + 20);
  for (let i = 0; i < sections; ++i) {
    if (bytes.readUInt32LE(table + 40 * i + 12) === resourceRva) {
      bytes.writeUInt32LE(resourceRva + 16, directories + 8 * 7);
      bytes.writeUInt32LE(4, directories + 8 * 7 + 4);
      return bytes;
    }
  }
  throw new Error('no resource section');
}

test('an edit that outgrows the room the package guesses gives the tool\'s bytes', (t) => {
  const dir = scratchDir(t);
  const large = kesto.edit(fs.readFileSync(sample('icons32.exe')), {
    setResource: [{ type: 10, name: 1, data: Buffer.alloc(100 * 1024, 0x5a) }],
  });
  const input = path.join(dir, 'shared.exe');
  fs.writeFileSync(input, withSharedResourceSection(large));
  const data = path.join(dir, 'data.bin');
  fs.writeFileSync(data, Buffer.alloc(4096, 0xa5));
  const viaTool = path.join(dir, 'tool.exe');
  runTool(['edit', '--set-resource', '10', '2', data, '-o', viaTool, input], [0]);
  const expected = fs.readFileSync(viaTool);
  // The old resources stay and a copy of them is added: more than the plan and the
  // 64 KiB of room the package adds.
  assert.ok(expected.length - large.length > 4096 + 0x10000);
  const edited = kesto.edit(fs.readFileSync(input), { setResource: [{ type: 10, name: 2, data }] });
  assert.ok(Buffer.from(edited).equals(expected));
});

test('output writes another file with the input\'s permissions, leaving the input', (t) => {
  const dir = scratchDir(t);
  const input = path.join(dir, 'in.exe');
  fs.copyFileSync(sample('icons32.exe'), input);
  fs.chmodSync(input, 0o750);
  const output = path.join(dir, 'out.exe');
  kesto.edit(input, { setFileVersion: '2.0', output });
  assert.ok(fs.readFileSync(input).equals(fs.readFileSync(sample('icons32.exe'))));
  assert.equal(fs.statSync(output).mode & 0o777, 0o750);
  assert.equal(kesto.dump(output).version_info.file_version, '2.0.0.0');
  // In place, through a link: the link stays, the file it leads to changes and keeps
  // its permissions; no temporary file is left.
  const link = path.join(dir, 'link.exe');
  fs.symlinkSync('in.exe', link);
  kesto.edit(link, { setProductVersion: '3.1' });
  assert.ok(fs.lstatSync(link).isSymbolicLink());
  assert.equal(fs.statSync(input).mode & 0o777, 0o750);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['in.exe', 'link.exe', 'out.exe']);
});

test('a file is edited and dumped as it reads, and one that cannot be read gives Node\'s error', (t) => {
  const dir = scratchDir(t);
  const file = path.join(dir, 'app.exe');
  fs.copyFileSync(sample('icons32.exe'), file);
  const expected = kesto.edit(fs.readFileSync(file), { setFileVersion: '2.0' });
  // A file that ends before the size its status gave, as one cut while it is read.
  const fstatSync = fs.fstatSync;
  t.mock.method(fs, 'fstatSync', (fd) => Object.assign(fstatSync(fd), { size: expected.length + 4096 }));
  kesto.edit(file, { setFileVersion: '2.0' });
  const dumped = kesto.dump(file);
  t.mock.restoreAll();
  assert.ok(fs.readFileSync(file).equals(expected));
  assert.deepStrictEqual(dumped, kesto.dump(expected, { name: file }));
  assert.throws(() => kesto.edit(path.join(dir, 'missing.exe'), { setFileVersion: '2.0' }), { code: 'ENOENT' });
  if (process.platform !== 'win32') {
    assert.throws(() => kesto.edit(dir, { setFileVersion: '2.0' }), { code: 'EISDIR' });
    // A pipe's size says nothing of what it holds: it is read to its end.
    const script = `const kesto = require(${JSON.stringify(require.resolve('kesto'))});
      process.stdout.write(JSON.stringify(kesto.dump('/dev/stdin', { name: 'x' })));`;
    const piped = execFileSync('sh', ['-c', 'cat "$1" | "$2" -e "$3"', 'sh', file, process.execPath, script]);
    assert.deepStrictEqual(JSON.parse(piped), kesto.dump(expected, { name: 'x' }));
  }
  assert.deepEqual(fs.readdirSync(dir), ['app.exe']);
});

test('a failed edit throws the library\'s class and leaves the file as it was', (t) => {
  const dir = scratchDir(t);
  const file = path.join(dir, 'app.exe');
  fs.copyFileSync(sample('icons32.exe'), file);
  const original = fs.readFileSync(file);
  const notAnIcon = path.join(dir, 'not.ico');
  fs.writeFileSync(notAnIcon, 'not an icon file at all');
  const cases = [
    [{ setFileVersion: '1.2.3.4.5' }, kesto.InvalidFormat],
    [{ setProductVersion: '65536' }, kesto.InvalidFormat],
    [{ setIcon: notAnIcon }, kesto.InvalidFormat],
    [{ applicationManifest: Buffer.from('<assembly><a></assembly>'), setRequestedExecutionLevel: 'asInvoker' },
      kesto.InvalidFormat],
  ];
  for (const [options, ErrorClass] of cases) {
    let thrown;
    assert.throws(() => kesto.edit(file, options), (error) => (thrown = error) instanceof ErrorClass);
    assert.ok(thrown instanceof kesto.KestoError && thrown instanceof Error);
    assert.equal(thrown.name, ErrorClass.name);
    assert.equal(thrown.code, ErrorClass.code);
    assert.ok(Number.isInteger(thrown.unit) && Number.isInteger(thrown.location));
    // The message is the library's sentence, after the file's name.
    assert.match(thrown.message, new RegExp(`^${file}: \\S`));
    assert.ok(fs.readFileSync(file).equals(original), JSON.stringify(options));
  }
  assert.throws(() => kesto.edit(file, { deleteResource: [{ type: 99, name: 1 }] }), /no such resource/);
  assert.throws(() => kesto.edit(Buffer.from('MZ'), { setFileVersion: '1' }), kesto.KestoError);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['app.exe', 'not.ico']);
});

test('a wrong option is a TypeError and changes nothing', (t) => {
  const dir = scratchDir(t);
  const file = path.join(dir, 'app.exe');
  fs.copyFileSync(sample('icons32.exe'), file);
  const original = fs.readFileSync(file);
  for (const options of [
    { setIconn: 'x.ico' },
    { setVersionString: 'CompanyName' },
    { setVersionString: { CompanyName: 7 } },
    { setResourceString: { x: 'y' } },
    { language: 70000 },
    { setResource: [{ type: 10, name: '', data: Buffer.alloc(1) }] },
    // A type is an id, a type word or name:TEXT, as for the tool: a misspelt word is
    // no new type.
    { setResource: [{ type: 'rcdatta', name: 1, data: Buffer.alloc(1) }] },
    { deleteResource: [{ type: 'MINE', name: 1 }] },
  ]) {
    assert.throws(() => kesto.edit(file, options), TypeError, JSON.stringify(options));
  }
  assert.throws(() => kesto.edit(original, { output: 'x.exe', setFileVersion: '1' }), TypeError);
  assert.ok(fs.readFileSync(file).equals(original));
});

test('rcedit options give what the tool\'s matching options give', async (t) => {
  const dir = scratchDir(t);
  const files = optionFiles(dir);
  const cases = [
    [
      { 'version-string': { CompanyName: 'Example', FileDescription: 'An app' } },
      ['--set-version-string', 'CompanyName', 'Example', '--set-version-string', 'FileDescription', 'An app'],
    ],
    [{ 'file-version': '1.2.3' }, ['--set-file-version', '1.2.3']],
    [{ 'product-version': '4.5.6.7' }, ['--set-product-version', '4.5.6.7']],
    [{ icon: files.ico }, ['--set-icon', files.ico]],
    [{ 'application-manifest': files.manifest }, ['--application-manifest', files.manifest]],
    [{ 'requested-execution-level': 'highestAvailable' }, ['--set-requested-execution-level', 'highestAvailable']],
    [{ 'resource-string': { 12: 'twelve' } }, ['--set-resource-string', '12', 'twelve']],
  ];
  for (const [options, args] of cases) {
    const viaTool = path.join(dir, 'tool.exe');
    const viaPackage = path.join(dir, 'package.exe');
    fs.copyFileSync(sample('icons32.exe'), viaTool);
    fs.copyFileSync(sample('icons32.exe'), viaPackage);
    runTool(['edit', ...args, viaTool], [0]);
    const done = rcedit(viaPackage, options);
    assert.ok(done instanceof Promise);
    assert.equal(await done, undefined);
    assert.ok(fs.readFileSync(viaPackage).equals(fs.readFileSync(viaTool)), JSON.stringify(options));
  }
  assert.equal(kesto.rcedit, rcedit);
});

test('rcedit rejects an unknown option and a failed edit, changing nothing', async (t) => {
  const dir = scratchDir(t);
  const file = path.join(dir, 'app.exe');
  fs.copyFileSync(sample('icons32.exe'), file);
  const original = fs.readFileSync(file);
  await assert.rejects(rcedit(file, { 'file-version': '1.0', 'version-strings': {} }), {
    name: 'TypeError',
    message: /version-strings/,
  });
  await assert.rejects(rcedit(file, { 'file-version': 'one' }), kesto.InvalidFormat);
  await assert.rejects(rcedit(file, { 'requested-execution-level': 'root' }), kesto.InvalidFormat);
  await assert.rejects(rcedit(42, {}), TypeError);
  await assert.rejects(rcedit(path.join(dir, 'missing.exe'), { 'file-version': '1' }), { code: 'ENOENT' });
  assert.ok(fs.readFileSync(file).equals(original));
});
