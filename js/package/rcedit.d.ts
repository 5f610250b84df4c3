// require('kesto/rcedit'): the rcedit npm module's function.
import { rcedit } from './index';
export = rcedit;
