// Round trip: a request with a callback, a push from the core, a dialog, and what a frame sees.
var hadDialog = typeof dialog === 'object';
// The frame may speak before the page has its bridge (it loads on the same thread, in whatever
// order a busy renderer takes the two): what it said is sent once both are there.
var frameSaid = null;
var bridged = false;
function tellFrame() {
  if (bridged && frameSaid !== null) astilectron.sendMessage({ name: 'Frame', payload: frameSaid });
}
document.addEventListener('astilectron-ready', function () {
  bridged = true;
  tellFrame();
  // Numbered as they came: the core handles page messages side by side, so two echoes sent
  // together may be handled in either order.
  var received = 0;
  astilectron.onMessage(function (m) {
    received += 1;
    astilectron.sendMessage({ name: 'Echo', payload: { seq: received, message: m } });
  });
  astilectron.sendMessage({ name: 'Ping', payload: { x: 1 } }, function (answer) {
    astilectron.sendMessage({ name: 'Answer', payload: answer });
  });
  astilectron.sendMessage({ name: 'NoPayload' }, function (answer) {
    astilectron.sendMessage({ name: 'Answer2', payload: answer === undefined ? 'none' : answer });
  });
  dialog.showOpenDialog({ title: 'Open', filters: [{ name: 'Key Profile Files', extensions: ['kpf'] }] })
    .then(function (r) { astilectron.sendMessage({ name: 'Dialog', payload: { early: hadDialog, result: r } }); });
});
window.addEventListener('message', function (e) {
  frameSaid = e.data;
  tellFrame();
});
