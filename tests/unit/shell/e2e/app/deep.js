// Page messages nested deeply. No page script can build one deeper than a few thousand levels
// (JSON.stringify runs out of stack), but a hostile page can hand the bridge any text: here
// JSON.stringify is replaced for one call, as such a page would.
function nested(depth) {
  var v = 0;
  for (var i = 0; i < depth; i++) v = [v];
  return v;
}
document.addEventListener('astilectron-ready', function () {
  astilectron.sendMessage({ name: 'AtLimit', payload: nested(256) });
  var stringify = JSON.stringify;
  JSON.stringify = function (value) {
    JSON.stringify = stringify;
    var depth = 100000;
    return stringify(value).replace('"payload":0', '"payload":' + '['.repeat(depth) + ']'.repeat(depth));
  };
  astilectron.sendMessage({ name: 'Deep', payload: 0 }, function () {
    astilectron.sendMessage({ name: 'DeepAnswered' });
  });
  astilectron.sendMessage({ name: 'Done' });
});
