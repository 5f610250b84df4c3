// The npm package kesto: PE32/PE32+ files (Windows .exe and .dll) read and edited by
// the Kesto library in WebAssembly.

/** A path, or the bytes of a file held in memory. */
export type Input = string | Uint8Array;

/** The object `kesto dump --json` prints: "file", "bits", one key per part, "errors". */
export interface Dump {
  file: string;
  bits: 32 | 64 | null;
  errors: Record<string, { class: string; unit: number; location: number; message: string }>;
  [part: string]: unknown;
}

export interface DumpOptions {
  /** Only these parts (the JSON keys: "dos", "sections", "resources", ...), each in full. */
  only?: string[];
  /** Every base relocation entry instead of a count per block. */
  fullRelocations?: boolean;
  /** The "file" shown for bytes (default "<bytes>"). */
  name?: string;
}

/**
 * The dump of a file: the object `kesto dump --json` prints, written by the same code.
 * Numbers above 2^53 are as JSON.parse reads them (rounded), with the exact value beside
 * them as text under "<key>_hex". An input that is no PE image gives its reason under
 * errors.input. Throws the file system's error when the path cannot be read.
 */
export function dump(input: Input, options?: DumpOptions): Dump;

/**
 * A resource name: a number is an id (0 to 65535), a string a name ("name:TEXT" the
 * name TEXT, for a name that begins so).
 */
export type ResourceKey = number | string;
/**
 * A resource type: an id (0 to 65535), a type word in any case ("icon", "group_icon",
 * "version", "rcdata", "manifest", ...: kesto edit's words) or "name:TEXT" for the named
 * type TEXT. Any other string is a TypeError: a misspelt word adds no type.
 */
export type ResourceType = number | string;

/** The options of `kesto edit`. A file option takes a path or the file's bytes. */
export interface EditOptions {
  /** Write the result here instead of replacing the input (a path input only). */
  output?: string;
  /** Replace the first icon group (or add group 1) by the images of this .ico file. */
  setIcon?: Input;
  /** Set strings in every string table of the version resource. */
  setVersionString?: Record<string, string>;
  /** The fixed file version and the FileVersion string: X[.Y[.Z[.W]]]. */
  setFileVersion?: string;
  /** The fixed product version and the ProductVersion string: X[.Y[.Z[.W]]]. */
  setProductVersion?: string;
  /** Set the manifest to this file. */
  applicationManifest?: Input;
  /** Set requestedExecutionLevel in the manifest. */
  setRequestedExecutionLevel?: 'asInvoker' | 'highestAvailable' | 'requireAdministrator';
  /** Set strings of the string tables, by id. */
  setResourceString?: Record<number, string>;
  /** Set resources to bytes, adding them when missing. */
  setResource?: Array<{ type: ResourceType; name: ResourceKey; data: Input }>;
  /** Delete resources (with all their languages, or the one of `language`). */
  deleteResource?: Array<{ type: ResourceType; name: ResourceKey }>;
  /** The language of what is added; setResource and deleteResource then touch it only. */
  language?: number;
  /** Remove the signature, which the change would break. */
  stripSignature?: boolean;
}

/**
 * Changes a file's resources as `kesto edit` does, in its order. A path is replaced
 * atomically (a temporary file beside it, flushed, renamed over it), or `output` is
 * written; bytes give the new bytes. Throws a KestoError subclass when the library
 * refuses the change, and a TypeError for an unknown or malformed option.
 */
export function edit(input: string, options: EditOptions): void;
export function edit(input: Uint8Array, options: Omit<EditOptions, 'output'>): Uint8Array;

/** The options object of the rcedit npm module. */
export interface RceditOptions {
  'version-string'?: Record<string, string>;
  'file-version'?: string;
  'product-version'?: string;
  icon?: string;
  'requested-execution-level'?: 'asInvoker' | 'highestAvailable' | 'requireAdministrator';
  'application-manifest'?: string;
  'resource-string'?: Record<number, string>;
}

/** The rcedit npm module's call: edits the file in place; unknown options reject. */
export function rcedit(exePath: string, options: RceditOptions): Promise<void>;

/** An exception of the library: its class's code, the unit and the location that threw. */
export class KestoError extends Error {
  readonly code: number;
  readonly unit: number;
  readonly location: number;
}
export class CannotOpenFile extends KestoError {}
export class InvalidFormat extends KestoError {}
export class InvalidName extends KestoError {}
export class EntryAlreadyExists extends KestoError {}
export class InsufficientSpace extends KestoError {}
export class InvalidFileAlignment extends KestoError {}
export class InvalidSectionAlignment extends KestoError {}
export class InvalidOffset extends KestoError {}
export class OperationFailed extends KestoError {}
export class ResourceTypeDoesNotExist extends KestoError {}
