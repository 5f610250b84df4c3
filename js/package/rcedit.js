'use strict';
// The rcedit npm module's interface: require('kesto/rcedit') in place of require('rcedit').
module.exports = require('./index.js').rcedit;
