// The console of corvqxia-cloud: reads the administration interface's JSON routes and drives them.
// It follows /events and reads again the parts that each "changed" event names. Every value is
// written into the page as text, never as markup.

const state = { selected: null, shownOTP: new Map(), openResults: new Set() };

function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "onclick") node.addEventListener("click", value);
    else if (value !== undefined && value !== null) node.setAttribute(name, value);
  }
  node.append(...children.flat().filter((child) => child !== undefined && child !== null));
  return node;
}

function showProblem(text) {
  document.getElementById("problem").textContent = text;
}

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.body = JSON.stringify(body);
    options.headers["Content-Type"] = "application/json";
  }
  const response = await fetch(path, options);
  const answer = await response.json().catch(() => null);
  if (!response.ok) {
    const reason = answer && answer.error ? answer.error : response.statusText;
    throw new Error(`${method} ${path}: ${response.status} ${reason}`);
  }
  return answer;
}

// Runs an action of a button or form; shows its failure instead of throwing it away.
function act(action) {
  return async (event) => {
    if (event) event.preventDefault();
    try {
      showProblem("");
      await action();
    } catch (error) {
      showProblem(error.message);
    }
  };
}

const encoded = (text) => encodeURIComponent(text);
const when = (ms) => (ms ? new Date(ms).toLocaleString() : "");
const last = (list) => (list.length ? list[list.length - 1] : null);

// Devices.

async function deviceFacts(device) {
  const base = `/devices/${encoded(device.device_uuid)}/messages`;
  const [info, status] = await Promise.all([
    api("GET", `${base}?channel=systemInfo&last=1`),
    api("GET", `${base}?channel=systemStatus&last=1`),
  ]);
  return { info: last(info), status: last(status) };
}

function setStatus(device, status) {
  return act(() => api("PUT", `/devices/${encoded(device.device_uuid)}/status`, { status }));
}

function deviceRow(device, facts) {
  const uuid = device.device_uuid;
  const system = facts.info ? facts.info.data : null;
  const report = facts.status ? facts.status.data : null;
  const pushed = el("select", { "aria-label": "status to push" },
    ["updated", "non-updated", "restricted", "staged", "console-removed"].map((s) => el("option", {}, s)));
  return el("tr", { "data-device": uuid, class: state.selected === uuid ? "selected" : undefined },
    el("td", {}, el("a", { href: "#", onclick: act(() => selectDevice(uuid)) }, uuid)),
    el("td", {}, device.tenant),
    el("td", { class: "status" }, device.rejected ? `${device.status} (rejected)` : device.status),
    el("td", { class: device.connected ? "connection yes" : "connection no" },
      device.connected ? "connected" : "offline"),
    el("td", {}, facts.status ? when(facts.status.time) : "",
      report ? el("div", {}, `${report.primaryIp || ""} · disk ${report.storageUsage}/${report.storageTotal}` +
        (report.diskEncrypted ? " · encrypted" : "")) : undefined),
    el("td", {}, system ? `${system.hostname} · ${system.os} ${system.osVersion} · agent ${system.agentVersion}` : ""),
    el("td", {},
      el("button", { onclick: setStatus(device, "updated") }, "Approve"),
      el("button", { onclick: act(() => api("POST", `/devices/${encoded(uuid)}/reject`)) }, "Reject"),
      el("button", { onclick: setStatus(device, "console-removed") }, "Remove"),
      pushed,
      el("button", { onclick: (event) => setStatus(device, pushed.value)(event) }, "Push status")));
}

async function loadDevices() {
  const devices = await api("GET", "/devices");
  const facts = await Promise.all(devices.map(deviceFacts));
  document.querySelector("#devices tbody").replaceChildren(
    ...devices.map((device, i) => deviceRow(device, facts[i])));
}

async function selectDevice(uuid) {
  state.selected = uuid;
  document.getElementById("device-detail").hidden = false;
  document.getElementById("detail-uuid").textContent = uuid;
  await Promise.all([loadDevices(), loadActivity(), loadMessages()]);
}

async function loadActivity() {
  if (!state.selected) return;
  const batches = await api("GET", `/devices/${encoded(state.selected)}/messages?channel=log&last=50`);
  const events = batches.flatMap((batch) => (Array.isArray(batch.data) ? batch.data : []));
  document.getElementById("activity").replaceChildren(
    ...events.map((e) => el("li", {}, `${e.timestamp || ""} ${e.level || ""} ${e.event || ""}`)));
}

async function loadMessages() {
  if (!state.selected) return;
  const messages = await api("GET", `/devices/${encoded(state.selected)}/masked?last=50`);
  document.getElementById("messages").replaceChildren(
    ...messages.map((m) => el("li", {}, `${when(m.time)} ${m.text}`)));
}

// Users.

const userForm = () => document.getElementById("user-form");

// Tells the tenant's devices that the user changed, so that they mirror it; a tenant without a
// registered device has nobody to tell.
async function tellDevices(user) {
  try {
    await api("POST", `/tenants/${encoded(user.tenant)}/userChangedEvent`,
      { id: user.id, username: user.username });
  } catch (error) {
    if (!error.message.includes(": 404 ")) throw error;
  }
}

function editUser(user) {
  const form = userForm();
  form.elements.editing.value = user.id;
  for (const name of ["tenant", "id", "username", "displayName", "userStatus", "privilege"]) {
    form.elements[name].value = user[name];
  }
  form.elements.license.checked = user.license;
  form.elements.tenant.disabled = form.elements.id.disabled = true;
  form.elements.password.value = "";
  document.getElementById("user-form-title").textContent = `Change ${user.username}`;
  document.getElementById("user-submit").textContent = "Save user";
  document.getElementById("user-cancel").hidden = false;
}

function resetUserForm() {
  const form = userForm();
  const tenant = form.elements.tenant.value;
  form.reset();
  form.elements.tenant.value = tenant;
  form.elements.editing.value = "";
  form.elements.tenant.disabled = form.elements.id.disabled = false;
  document.getElementById("user-form-title").textContent = "Add a user";
  document.getElementById("user-submit").textContent = "Add user";
  document.getElementById("user-cancel").hidden = true;
}

async function submitUser() {
  const form = userForm().elements;
  const fields = {
    username: form.username.value,
    displayName: form.displayName.value,
    userStatus: form.userStatus.value,
    privilege: form.privilege.value,
    license: form.license.checked,
  };
  if (form.password.value) fields.password = form.password.value;
  let user;
  if (form.editing.value) {
    user = await api("PATCH", `/users/${encoded(form.editing.value)}`, fields);
  } else {
    fields.tenant = form.tenant.value;
    if (form.id.value) fields.id = form.id.value;
    user = await api("POST", "/users", fields);
  }
  resetUserForm();
  await tellDevices(user);
}

async function showOTP(user, renew) {
  const answer = await api(renew ? "POST" : "GET", `/users/${encoded(user.id)}/otp`);
  state.shownOTP.set(user.id, answer.otp);
  await loadUsers();
}

function userRow(user) {
  const otp = state.shownOTP.get(user.id);
  return el("tr", { "data-user": user.id },
    el("td", {}, user.username), el("td", {}, user.displayName), el("td", {}, user.tenant),
    el("td", {}, user.forbidden ? `${user.userStatus} (forbidden)` : user.userStatus),
    el("td", {}, user.privilege), el("td", {}, user.license ? "yes" : "no"),
    el("td", {}, String(user.version)),
    el("td", {},
      el("button", { onclick: act(async () => editUser(user)) }, "Change"),
      el("button", { onclick: act(async () => { editUser(user); userForm().elements.password.focus(); }) },
        "Set password"),
      el("button", { onclick: act(() => showOTP(user, false)) }, "One-time password"),
      el("button", { onclick: act(() => showOTP(user, true)) }, "New one-time password"),
      el("button", { onclick: act(async () => tellDevices(await api("DELETE", `/users/${encoded(user.id)}`))) },
        "Remove"),
      otp ? el("span", { class: "otp" }, otp) : undefined));
}

async function loadUsers() {
  const users = await api("GET", "/users");
  document.querySelector("#users tbody").replaceChildren(...users.map(userRow));
}

// Commands.

function resultsRow(command, results) {
  return el("tr", { "data-results": command.id },
    el("td", { colspan: 7, class: "results" },
      results.length === 0 ? "no results yet" : el("table", {},
        el("tr", {}, ["Device", "Job", "Trigger", "Status", "Exit code", "Ended", "Output"].map((h) => el("th", {}, h))),
        results.map((r) => el("tr", { class: "result" },
          el("td", {}, r.device_uuid), el("td", {}, r.jobID), el("td", {}, r.triggerBy),
          el("td", { class: "result-status" }, r.status), el("td", {}, String(r.exitCode)),
          el("td", {}, when(r.endTime)), el("td", {}, el("pre", { class: "output" }, r.log)))))));
}

function commandRow(command) {
  const runs = command.runOn === "eventTrigger" ? `at ${command.trigger}` : command.runOn;
  return el("tr", { "data-command": command.id },
    el("td", {}, command.id), el("td", {}, command.tenant), el("td", {}, command.type),
    el("td", {}, runs), el("td", {}, `${command.timeout} s`),
    el("td", {}, el("pre", {}, command.script)),
    el("td", {},
      el("button", { onclick: act(() => api("POST", `/commands/${encoded(command.id)}/start`)) }, "Start"),
      el("button", { onclick: act(() => api("POST", `/commands/${encoded(command.id)}/stop`)) }, "Stop"),
      el("button", { onclick: act(() => api("DELETE", `/commands/${encoded(command.id)}`)) }, "Remove")));
}

async function loadCommands() {
  const commands = await api("GET", "/commands");
  const results = await Promise.all(
    commands.map((c) => api("GET", `/commands/${encoded(c.id)}/results`)));
  document.querySelector("#commands tbody").replaceChildren(
    ...commands.flatMap((command, i) => [commandRow(command), resultsRow(command, results[i])]));
}

async function submitCommand() {
  const form = document.getElementById("command-form");
  const f = form.elements;
  const command = { tenant: f.tenant.value, type: f.type.value, script: f.script.value,
    timeout: Number(f.timeout.value), runOn: f.runOn.value, trigger: f.trigger.value };
  if (f.id.value) command.id = f.id.value;
  await api("POST", "/commands", command);
  const tenant = f.tenant.value;
  form.reset();
  f.tenant.value = tenant;
}

// Live updates.

const loaders = {
  devices: loadDevices,
  users: loadUsers,
  commands: loadCommands,
  activity: loadActivity,
  messages: loadMessages,
};

async function reload(topics) {
  try {
    await Promise.all(topics.map((topic) => loaders[topic] && loaders[topic]()));
  } catch (error) {
    showProblem(error.message);
  }
}

function follow() {
  const live = document.getElementById("live");
  const events = new EventSource("/events");
  // Whatever changed while the stream was away is read again whole.
  events.addEventListener("open", () => {
    live.textContent = "live";
    live.className = "on";
    reload(Object.keys(loaders));
  });
  events.addEventListener("error", () => {
    live.textContent = "reconnecting";
    live.className = "off";
  });
  events.addEventListener("changed", (event) => reload(JSON.parse(event.data)));
}

userForm().addEventListener("submit", act(submitUser));
document.getElementById("user-cancel").addEventListener("click", resetUserForm);
document.getElementById("command-form").addEventListener("submit", act(submitCommand));
follow();
