// Stands in for the web interface until it is built into ui/dist.
const root = document.getElementById("root");
const heading = document.createElement("h1");
heading.textContent = "Veskar";
const note = document.createElement("p");
note.textContent = "The interface is not built into this program yet.";
root.append(heading, note);
