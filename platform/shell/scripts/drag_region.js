// Injected by the window shell into every page at document start. The window has no title
// bar, so the page marks the areas by which the user moves it with an attribute: a left press
// directly on a marked element starts a native window move, and a double click that ends where
// it began toggles the window's zoom. Controls never start either, marked or not.
(function () {
  "use strict";
  var ATTRIBUTE = "data-keldrin-drag-region";
  var CONTROLS = [
    "a",
    "button",
    "input",
    "select",
    "textarea",
    "label",
    "summary",
    '[contenteditable]:not([contenteditable="false"])',
    '[tabindex]:not([tabindex="-1"])',
    '[role="button"]',
    '[role="link"]',
    '[role="menuitem"]',
    '[role="tab"]',
    '[role="checkbox"]',
    '[role="radio"]',
    '[role="switch"]',
    '[role="option"]',
  ].join(",");

  function marked(target) {
    if (!(target instanceof Element)) return false;
    var value = target.getAttribute(ATTRIBUTE);
    if (value !== "" && value !== "true") return false;
    // A control inside or under the mark keeps its own behaviour.
    return !(target.isContentEditable || target.closest(CONTROLS));
  }

  function windowCommand(name) {
    var shell = window.__KELDRIN__;
    if (!shell || typeof shell.invoke !== "function") return;
    Promise.resolve(shell.invoke("plugin:window|" + name, {})).catch(
      function () {},
    );
  }

  var pressX = 0;
  var pressY = 0;

  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || !marked(event.target)) return;
    if (event.detail === 2) {
      // Zoom is decided on release, only if the pointer did not move in between.
      pressX = event.clientX;
      pressY = event.clientY;
      return;
    }
    if (event.detail !== 1) return;
    event.preventDefault();
    windowCommand("start_dragging");
  });

  document.addEventListener("mouseup", function (event) {
    if (event.button !== 0 || event.detail !== 2 || !marked(event.target))
      return;
    if (event.clientX === pressX && event.clientY === pressY) {
      windowCommand("internal_toggle_maximize");
    }
  });
})();
