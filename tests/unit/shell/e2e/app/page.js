// Round trip: a request with a callback, a push from the core, a dialog, and what a frame sees.
var hadDialog = typeof dialog === 'object';
document.addEventListener('astilectron-ready', function () {
  astilectron.onMessage(function (m) { astilectron.sendMessage({ name: 'Echo', payload: m }); });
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
  if (window.astilectron) astilectron.sendMessage({ name: 'Frame', payload: e.data });
});
