'use strict';
// The npm package kesto: the Kesto library in WebAssembly. This file converts values
// and handles the files (reading them, and replacing them atomically); what a dump
// holds, what an edit changes and the sentence of an error come from the library.
const fs = require('fs');
const path = require('path');

// The module is compiled and started synchronously from its file's bytes, so that the
// functions below are ready when require returns.
const wasm = { wasmBinary: fs.readFileSync(path.join(__dirname, 'kesto-wasm.wasm')) };
require('./kesto-wasm.js')(wasm);
delete wasm.wasmBinary;

// KestoError, and one subclass of it per exception class of the library, named as
// there; `code` (the class's number), `unit` (the component that threw) and `location`
// (the throw site) are the exception's numbers, the message the library's sentence.
class KestoError extends Error {
  constructor(message, numbers = {}) {
    super(message);
    this.code = numbers.code;
    this.unit = numbers.unit;
    this.location = numbers.location;
  }
  get name() {
    return this.constructor.name;
  }
}
const errorClasses = { KestoError };
for (const [index, name] of wasm.exceptionClasses().split('\n').entries()) {
  const code = index + 1;
  const ErrorClass = { [name]: class extends KestoError {} }[name];
  ErrorClass.code = code;
  errorClasses[name] = ErrorClass;
}

// The Error for what the module reports of a failed call ({className, message, code,
// unit, location}), its message prefixed with the file's name.
function errorOf(error, file) {
  const { className, message, code, unit, location } = error;
  const text = `${file}: ${message}`;
  if (className === 'RangeError') return new RangeError(text);
  if (className === 'TypeError') return new TypeError(text);
  const ErrorClass = errorClasses[className] || Error;
  return ErrorClass === Error ? new Error(text) : new ErrorClass(text, { code, unit, location });
}

// The value of a call into the module, or the Error it reports.
function unwrap(result, file) {
  if (result.error === undefined) return result.value;
  throw errorOf(result.error, file);
}

// Throws a TypeError naming the first key of `options` that `known` does not have:
// an option misspelt is an error, not a change silently left out.
function checkKeys(options, known, what) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`${what}: the options must be an object`);
  }
  for (const key of Object.keys(options)) {
    if (!known.includes(key)) throw new TypeError(`${what}: unknown option '${key}'`);
  }
}

function isBytes(value) {
  return value instanceof Uint8Array;
}

// Loads an input, a path or bytes, into the module's memory: `reserve(size)` gives the
// address of a block for its `size` bytes (after which the memory's view is taken
// again, as the reservation may grow it). A regular file is read straight into the
// block, without a buffer of its own, and closed before anything else happens; one
// that ends before the size its status gave, and anything else (a pipe, a device,
// whose size says nothing), is read whole first. Gives the size and, for a file, its
// mode.
function loadInput(pathOrBytes, reserve) {
  if (isBytes(pathOrBytes)) {
    const at = reserve(pathOrBytes.length);
    wasm.HEAPU8.set(pathOrBytes, at);
    return { size: pathOrBytes.length };
  }
  if (typeof pathOrBytes !== 'string') {
    throw new TypeError('the input must be a path (a string) or bytes (a Uint8Array)');
  }
  const fd = fs.openSync(pathOrBytes, 'r');
  let status;
  let done = -1;
  try {
    status = fs.fstatSync(fd);
    if (status.isFile()) {
      const at = reserve(status.size);
      const memory = wasm.HEAPU8;
      done = 0;
      while (done < status.size) {
        const count = fs.readSync(fd, memory, at + done, Math.min(status.size - done, 0x40000000), done);
        if (count === 0) break;
        done += count;
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  if (done === status.size) return { size: done, mode: status.mode };
  const bytes = fs.readFileSync(pathOrBytes);
  const at = reserve(bytes.length);
  wasm.HEAPU8.set(bytes, at);
  return { size: bytes.length, mode: status.mode };
}

// The name an input goes by in errors and in a dump's "file".
function shownName(pathOrBytes, name) {
  if (name !== undefined) return name;
  return isBytes(pathOrBytes) ? '<bytes>' : pathOrBytes;
}

const dumpOptionKeys = ['only', 'fullRelocations', 'name'];

// The object that `kesto dump --json` prints for the file: `only` (the part keys to
// show, each in full), `fullRelocations` (every relocation entry), `name` (the "file"
// shown, for bytes; '<bytes>' by default). Numbers above 2^53 are as JSON.parse reads
// the tool's output: rounded, with the exact value beside them under `<key>_hex`.
function dump(pathOrBytes, options = {}) {
  checkKeys(options, dumpOptionKeys, 'dump');
  const only = options.only === undefined ? [] : options.only;
  if (!Array.isArray(only) || !only.every((key) => typeof key === 'string')) {
    throw new TypeError('dump: only must be an array of part names');
  }
  const shown = shownName(pathOrBytes, options.name);
  loadInput(pathOrBytes, (size) => {
    const at = wasm._kesto_dumpBuffer(size) >>> 0;
    if (at === 0) throw new RangeError(`${shown}: out of memory`);
    return at;
  });
  return JSON.parse(unwrap(wasm.dumpJson(shown, only, Boolean(options.fullRelocations)), shown));
}

// A value of an option that names a file: its bytes, read from the path, or the bytes given.
function fileOption(value, option) {
  if (isBytes(value)) return value;
  if (typeof value === 'string') return fs.readFileSync(value);
  throw new TypeError(`edit: ${option} must be a path (a string) or bytes (a Uint8Array)`);
}

function stringOption(value, option) {
  if (typeof value !== 'string') throw new TypeError(`edit: ${option} must be a string`);
  return value;
}

// A resource type or name as the module takes it: "#" and an id, or "=" and a name. A
// number is an id and "name:TEXT" the name TEXT, as in kesto edit; a type is otherwise a
// type word (icon, group_icon, version, rcdata, manifest, ..., in any case: the
// library's words), and a name the string itself.
function resourceName(value, option, isType) {
  if (Number.isInteger(value) && value >= 0 && value <= 0xffff) return `#${value}`;
  if (typeof value !== 'string' || value === '' || value === 'name:') {
    throw new TypeError(`edit: ${option} takes ids (0 to 65535), ${isType ? 'type words' : 'names'} or name:TEXT`);
  }
  if (value.startsWith('name:')) return `=${value.slice(5)}`;
  if (!isType) return `=${value}`;
  const id = wasm.resourceTypeOfWord(value);
  if (id < 0) throw new TypeError(`edit: ${option} '${value}' is no type word (a type name is name:${value})`);
  return `#${id}`;
}

// The pairs of an object of keys and values.
function pairsOf(value, option) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new TypeError(`edit: ${option} must be an object of keys and values`);
  }
  return Object.entries(value).map(([key, text]) => [key, stringOption(text, `${option}.${key}`)]);
}

const editOptionKeys = [
  'output',
  'setIcon',
  'setVersionString',
  'setFileVersion',
  'setProductVersion',
  'applicationManifest',
  'setRequestedExecutionLevel',
  'setResourceString',
  'setResource',
  'deleteResource',
  'language',
  'stripSignature',
];

// The options of `kesto edit` as the module takes them, with the files they name read:
// operations, each a name and its arguments (strings), and the files' bytes, which the
// arguments name by their length, in order (EditBindings.cpp reads them back).
function editPlan(options) {
  checkKeys(options, editOptionKeys, 'edit');
  const fields = [];
  const files = [];
  const file = (value, option) => {
    const bytes = fileOption(value, option);
    files.push(bytes);
    return String(bytes.length);
  };
  if (options.language !== undefined) {
    if (!Number.isInteger(options.language) || options.language < 0 || options.language > 0xffff) {
      throw new TypeError('edit: language must be a language id, 0 to 65535');
    }
    fields.push('language', String(options.language));
  }
  for (const target of options.deleteResource || []) {
    fields.push('deleteResource', resourceName(target.type, 'deleteResource type', true),
      resourceName(target.name, 'deleteResource name', false));
  }
  for (const target of options.setResource || []) {
    fields.push('setResource', resourceName(target.type, 'setResource type', true),
      resourceName(target.name, 'setResource name', false), file(target.data, 'setResource data'));
  }
  if (options.setIcon !== undefined) fields.push('icon', file(options.setIcon, 'setIcon'));
  if (options.setFileVersion !== undefined) {
    fields.push('fileVersion', stringOption(options.setFileVersion, 'setFileVersion'));
  }
  if (options.setProductVersion !== undefined) {
    fields.push('productVersion', stringOption(options.setProductVersion, 'setProductVersion'));
  }
  if (options.setVersionString !== undefined) {
    for (const [key, text] of pairsOf(options.setVersionString, 'setVersionString')) {
      fields.push('versionString', key, text);
    }
  }
  if (options.applicationManifest !== undefined) {
    fields.push('manifest', file(options.applicationManifest, 'applicationManifest'));
  }
  if (options.setRequestedExecutionLevel !== undefined) {
    fields.push('executionLevel', stringOption(options.setRequestedExecutionLevel, 'setRequestedExecutionLevel'));
  }
  if (options.setResourceString !== undefined) {
    for (const [id, text] of pairsOf(options.setResourceString, 'setResourceString')) {
      if (!/^[0-9]+$/.test(id) || Number(id) > 0xffff) {
        throw new TypeError(`edit: setResourceString takes string ids 0 to 65535, not '${id}'`);
      }
      fields.push('resourceString', String(Number(id)), text);
    }
  }
  if (options.stripSignature) fields.push('stripSignature');
  return { fields, files };
}

const utf8 = new TextEncoder();

// The edited image of an input, a path or bytes (loadInput), and the file's mode: the
// image, the plan's text and the files are written once each, straight into one block
// of the module's memory, and the new image is read where the module made it.
function editedImage(pathOrBytes, plan, shown, use) {
  // Each field is its length in UTF-8 bytes, ':' and the bytes (a lone surrogate
  // becomes U+FFFD, as in every string the module takes).
  const text = plan.fields.map((field) => `${Buffer.byteLength(field)}:${field}`).join('');
  const textLength = Buffer.byteLength(text);
  const planLength = plan.files.reduce((length, file) => length + file.length, textLength);
  let at = 0;
  const input = loadInput(pathOrBytes, (size) => {
    at = wasm._kesto_editBuffer(size, planLength) >>> 0;
    if (at === 0) throw new RangeError(`${shown}: out of memory`);
    return at;
  });
  const memory = wasm.HEAPU8;
  let next = at + input.size;
  utf8.encodeInto(text, memory.subarray(next, next + textLength));
  next += textLength;
  for (const file of plan.files) {
    memory.set(file, next);
    next += file.length;
  }
  const size = wasm._kesto_editImage(textLength) >>> 0;
  if (size === 0) throw errorOf(wasm.editError(), shown);
  try {
    const address = wasm._kesto_imageAddress() >>> 0;
    return use(wasm.HEAPU8.subarray(address, address + size), input.mode);
  } finally {
    wasm._kesto_releaseImage();
  }
}

// Writes `bytes` as the new content of `target`, following its symbolic links: into a
// temporary file created exclusively beside it, flushed to the disk, then renamed over
// it, so that no reader ever sees a half-written file. An existing target keeps its
// permissions (and, where the process may, its owner); a new one gets `newMode`.
function replaceFile(target, bytes, newMode) {
  let real;
  let old = null;
  try {
    real = fs.realpathSync(target);
    old = fs.statSync(real);
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
    real = path.resolve(path.dirname(target), path.basename(target));
  }
  const mode = (old === null ? newMode : old.mode) & 0o7777;
  const temporary = path.join(
    path.dirname(real),
    // crypto is loaded here, by the first write: loading it costs a few milliseconds
    // that a caller of dump or of an edit in memory need not pay.
    `.${path.basename(real)}.kesto-${require('crypto').randomBytes(6).toString('hex')}`
  );
  const fd = fs.openSync(temporary, 'wx', mode);
  try {
    for (let written = 0; written < bytes.length; ) {
      written += fs.writeSync(fd, bytes, written, bytes.length - written);
    }
    if (old !== null) {
      fs.fchmodSync(fd, mode);
      try {
        fs.fchownSync(fd, old.uid, old.gid);
      } catch {
        // Only root may give a file away; the new file is then the caller's.
      }
    }
    fs.fsyncSync(fd);
    fs.closeSync(fd);
  } catch (error) {
    fs.closeSync(fd);
    fs.rmSync(temporary, { force: true });
    throw error;
  }
  try {
    fs.renameSync(temporary, real);
  } catch (error) {
    fs.rmSync(temporary, { force: true });
    throw error;
  }
  syncFolder(path.dirname(real));
}

// The rename reaches the disk with the folder's own flush (POSIX); Windows has none.
function syncFolder(folder) {
  if (process.platform === 'win32') return;
  const fd = fs.openSync(folder, 'r');
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

// The edits of `kesto edit`, with their meaning, on a file or on bytes. Options (the
// tool's, in camelCase): setIcon (an .ico file), setVersionString ({key: value}),
// setFileVersion, setProductVersion, applicationManifest (a file), setRequestedExecutionLevel,
// setResourceString ({id: value}), setResource ([{type, name, data}]), deleteResource
// ([{type, name}]), language, stripSignature; a file is named by its path or given as
// bytes. The changes are made in this order: deletions, resources, the icon, the
// version, the manifest, the execution level, the strings.
// For a path, the file is replaced atomically, or `output` is written; for bytes,
// the new bytes are returned.
function edit(pathOrBytes, options = {}) {
  const plan = editPlan(options);
  if (isBytes(pathOrBytes)) {
    if (options.output !== undefined) throw new TypeError('edit: output is for a file, not bytes');
    return editedImage(pathOrBytes, plan, '<bytes>', (image) => new Uint8Array(image));
  }
  const shown = shownName(pathOrBytes);
  const output = options.output === undefined ? shown : stringOption(options.output, 'output');
  editedImage(pathOrBytes, plan, shown, (image, mode) => replaceFile(output, image, mode));
  return undefined;
}

const rceditOptionKeys = [
  'version-string',
  'file-version',
  'product-version',
  'icon',
  'requested-execution-level',
  'application-manifest',
  'resource-string',
];

// The options object of the rcedit npm module, as edit's options.
function rceditOptions(options) {
  checkKeys(options, rceditOptionKeys, 'rcedit');
  const converted = {};
  if (options['version-string'] !== undefined) converted.setVersionString = options['version-string'];
  if (options['file-version'] !== undefined) converted.setFileVersion = options['file-version'];
  if (options['product-version'] !== undefined) converted.setProductVersion = options['product-version'];
  if (options.icon !== undefined) converted.setIcon = options.icon;
  if (options['requested-execution-level'] !== undefined) {
    converted.setRequestedExecutionLevel = options['requested-execution-level'];
  }
  if (options['application-manifest'] !== undefined) {
    converted.applicationManifest = options['application-manifest'];
  }
  if (options['resource-string'] !== undefined) converted.setResourceString = options['resource-string'];
  return converted;
}

// The rcedit npm module's call: edits the file in place, and returns a promise.
async function rcedit(exePath, options = {}) {
  if (typeof exePath !== 'string') throw new TypeError('rcedit: the file must be a path (a string)');
  edit(exePath, rceditOptions(options));
}

module.exports = { dump, edit, rcedit, ...errorClasses };
