// A module worker that imports from its own origin.
import { double } from "./double.mjs";
self.onmessage = (event) => self.postMessage(double(event.data));
