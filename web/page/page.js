// The line's live page: draws the stations and the shift from the API, again on each change the
// server tells. Every text goes in through textContent: nothing of the record is read as markup.
'use strict';

const TEXTS = {
  en: {
    title: 'Line', since: 'From', until: 'To', job: 'Job', show: 'Show', perHour: 'Boards per hour',
    byStep: 'Failures by step', badSlots: 'Slots that fail more', lastFailures: 'Last failures',
    unfinished: 'Runs left unfinished', boards: 'Boards', passed: 'Passed', failed: 'Failed', yield: 'Yield',
    firstPassYield: 'First-pass yield', interrupted: 'Interruptions', lastHour: 'Boards in the last hour',
    median: 'Cycle time, median', p95: 'Cycle time, 95th percentile', running: 'running', idle: 'idle for',
    stuck: 'stuck', noJob: 'no job', none: 'None', live: 'live', connecting: 'connecting',
    time: 'Time', station: 'Station', port: 'Slot', board: 'Board', step: 'Step', error: 'Error', runs: 'runs',
    updated: 'Updated', shift: 'Shift', labels: 'Labels', operators: 'Operators', failedShare: 'failed',
  },
  ru: {
    title: 'Линия', since: 'С', until: 'По', job: 'Задание', show: 'Показать', perHour: 'Плат в час',
    byStep: 'Отказы по шагам', badSlots: 'Гнёзда с частыми отказами', lastFailures: 'Последние отказы',
    unfinished: 'Незавершённые прогоны', boards: 'Платы', passed: 'Годных', failed: 'Отказов', yield: 'Выход годных',
    firstPassYield: 'Выход с первого раза', interrupted: 'Прерывания', lastHour: 'Плат за последний час',
    median: 'Время цикла, медиана', p95: 'Время цикла, 95-й процентиль', running: 'работает', idle: 'простаивает',
    stuck: 'завис', noJob: 'без задания', none: 'Нет', live: 'на связи', connecting: 'подключение',
    time: 'Время', station: 'Станция', port: 'Гнездо', board: 'Плата', step: 'Шаг', error: 'Ошибка', runs: 'прогонов',
    updated: 'Обновлено', shift: 'Смена', labels: 'Метки', operators: 'Операторы', failedShare: 'отказов',
  },
};
const lang = TEXTS[document.documentElement.lang] ? document.documentElement.lang : 'en';
const T = TEXTS[lang];

function el(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {}))
    node.setAttribute(name, String(value));
  if (text !== undefined)
    node.textContent = String(text);
  return node;
}

function seconds(ms) {
  return (ms / 1000).toFixed(1) + (lang === 'ru' ? ' с' : ' s');
}

function duration(ms) {
  const minutes = Math.floor(ms / 60000);
  if (minutes < 60)
    return minutes + (lang === 'ru' ? ' мин' : ' min');
  return Math.floor(minutes / 60) + (lang === 'ru' ? ' ч ' : ' h ') + (minutes % 60) + (lang === 'ru' ? ' мин' : ' min');
}

function localTime(text) {
  const time = new Date(text);
  return isNaN(time) ? String(text) : time.toLocaleString(lang === 'ru' ? 'ru-RU' : 'en-GB');
}

function windowQuery() {
  const page = new URLSearchParams(location.search);
  const query = new URLSearchParams();
  for (const name of ['since', 'until', 'job', 'station'])
    if (page.get(name))
      query.set(name, page.get(name));
  return query;
}

async function getJson(path) {
  const response = await fetch(path, { credentials: 'same-origin', cache: 'no-store' });
  if (!response.ok)
    throw new Error(path + ': HTTP ' + response.status);
  return response.json();
}

function drawStations(json) {
  const box = document.getElementById('stations');
  const cards = [];
  for (const station of json.stations) {
    const card = el('article', { class: 'card', 'data-host': station.host, 'data-state': station.state });
    card.appendChild(el('h3', {}, station.host));
    let state = T[station.state] || station.state;
    if (station.state === 'idle' && station.idleMs >= 0)
      state += ' ' + duration(station.idleMs);
    card.appendChild(el('div', { class: 'state' }, (station.job || T.noJob) + ' \u2022 ' + state));
    const slots = el('div', { class: 'slots' });
    for (const slot of station.slots) {
      const item = el('span', { class: 'slot', 'data-result': slot.result, 'data-port': slot.port },
                      slot.port + ' ' + slot.passed + '/' + (slot.passed + slot.failed));
      item.title = slot.result + (slot.failureStep ? ': ' + slot.failureStep : '');
      slots.appendChild(item);
    }
    card.appendChild(slots);
    cards.push(card);
  }
  box.replaceChildren(...cards);
}

function figure(id, name, value, text) {
  const box = el('div', { class: 'figure', id: 'fig-' + id, 'data-value': value });
  box.appendChild(el('div', { class: 'value' }, text === undefined ? value : text));
  box.appendChild(el('div', { class: 'name' }, name));
  return box;
}

function drawFigures(shift) {
  const groups = shift.summary.groups || [];
  const all = groups.length ? groups[groups.length - 1] : { runs: 0, passed: 0, failed: 0 };
  const figures = [
    figure('runs', T.boards, all.runs),
    figure('passed', T.passed, all.passed),
    figure('failed', T.failed, all.failed),
    figure('yield', T.yield, all.runs ? all.yield : '', all.runs ? (100 * all.yield).toFixed(1) + ' %' : '\u2013'),
  ];
  if (all.firstPassYield !== undefined)
    figures.push(figure('first-pass-yield', T.firstPassYield, all.firstPassYield,
                        (100 * all.firstPassYield).toFixed(1) + ' %'));
  figures.push(figure('interrupted', T.interrupted, shift.interrupted));
  figures.push(figure('last-hour', T.lastHour, shift.boardsLastHour));
  figures.push(figure('median', T.median, all.medianMs === undefined ? '' : all.medianMs,
                      all.medianMs === undefined ? '\u2013' : seconds(all.medianMs)));
  figures.push(figure('p95', T.p95, all.p95Ms === undefined ? '' : all.p95Ms,
                      all.p95Ms === undefined ? '\u2013' : seconds(all.p95Ms)));
  for (const [key, name] of [['labels', T.labels], ['operators', T.operators]]) {
    if (all[key] && typeof all[key] === 'object') {
      const text = Array.isArray(all[key]) ? all[key].join(', ') : Object.keys(all[key]).join(', ');
      figures.push(figure(key, name, text));
    }
  }
  document.getElementById('figures').replaceChildren(...figures);
  return all;
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attributes) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes))
    node.setAttribute(name, String(value));
  return node;
}

function drawHours(hours) {
  const width = 600, height = 180, bottom = 20;
  const plot = svg('svg', { viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'none', id: 'hours-plot' });
  const most = Math.max(1, ...hours.map((h) => h.boards));
  const step = width / Math.max(1, hours.length);
  hours.forEach((hour, i) => {
    const h = (height - bottom) * hour.boards / most;
    const p = (height - bottom) * hour.passed / most;
    const bar = svg('rect', { class: 'plot-bar', x: i * step + 1, y: height - bottom - h, width: step - 2, height: h,
                              'data-hour': hour.hour, 'data-boards': hour.boards });
    plot.appendChild(bar);
    plot.appendChild(svg('rect', { class: 'plot-pass', x: i * step + 1, y: height - bottom - p, width: step - 2, height: p }));
    if (hours.length <= 24 || i % 2 === 0) {
      const label = svg('text', { x: i * step + step / 2, y: height - 5, 'text-anchor': 'middle' });
      label.textContent = new Date(hour.hour).getHours();
      plot.appendChild(label);
    }
  });
  document.getElementById('hours').replaceChildren(plot);
}

function bars(boxId, rows) {
  const box = document.getElementById(boxId);
  if (!rows.length) {
    box.replaceChildren(el('div', { class: 'empty' }, T.none));
    return;
  }
  const most = Math.max(...rows.map((r) => r.value));
  const list = el('div', { class: 'bars' });
  for (const row of rows) {
    const line = el('div', { class: 'row', 'data-key': row.key, 'data-value': row.value });
    line.appendChild(el('span', { class: 'label' }, row.key));
    const track = el('div');
    const bar = el('div', { class: 'bar' });
    bar.style.width = (100 * row.value / most) + '%';
    track.appendChild(bar);
    line.appendChild(track);
    line.appendChild(el('span', {}, row.text || row.value));
    list.appendChild(line);
  }
  box.replaceChildren(list);
}

function table(boxId, columns, rows) {
  const box = document.getElementById(boxId);
  if (!rows.length) {
    box.replaceChildren(el('div', { class: 'empty' }, T.none));
    return;
  }
  const t = el('table');
  const head = el('tr');
  for (const column of columns)
    head.appendChild(el('th', {}, column.name));
  t.appendChild(head);
  for (const row of rows) {
    const tr = el('tr');
    for (const column of columns)
      tr.appendChild(el('td', column.key === 'error' ? { class: 'error' } : {}, column.value(row)));
    t.appendChild(tr);
  }
  box.replaceChildren(t);
}

function drawShift(shift) {
  const all = drawFigures(shift);
  drawHours(shift.hours);
  const steps = Object.entries(all.failuresByStep || {}).map(([key, value]) => ({ key, value }));
  steps.sort((a, b) => b.value - a.value || a.key.localeCompare(b.key));
  bars('steps', steps);
  bars('slots', shift.failingSlots.map((g) => ({ key: g.group, value: g.failed,
                                                 text: g.failed + '/' + g.runs })));
  const board = (r) => (r.boardSerial >= 0 ? r.boardSerial : '\u2013');
  table('failures', [
    { name: T.time, value: (r) => localTime(r.start) }, { name: T.station, value: (r) => r.host },
    { name: T.port, value: (r) => r.port }, { name: T.board, value: board },
    { name: T.step, value: (r) => r.step || r.result }, { name: T.error, key: 'error', value: (r) => r.error },
  ], shift.lastFailures);
  table('unfinished', [
    { name: T.time, value: (r) => localTime(r.start) }, { name: T.station, value: (r) => r.host },
    { name: T.port, value: (r) => r.port }, { name: T.board, value: board },
  ], shift.unfinished);
}

const ListenAfterMs = 1500;
let refreshing = false;
let again = false;
async function refresh() {
  if (refreshing) {
    again = true;
    return;
  }
  refreshing = true;
  try {
    const query = windowQuery().toString();
    const [stations, shift] = await Promise.all([getJson('/api/v1/stations'),
                                                 getJson('/api/v1/shift' + (query ? '?' + query : ''))]);
    drawStations(stations);
    drawShift(shift);
    const footer = document.getElementById('updated');
    footer.textContent = T.updated + ' ' + localTime(stations.now);
    footer.setAttribute('data-generation', footer.getAttribute('data-pending') || '0');
  } catch (error) {
    document.getElementById('updated').textContent = String(error.message);
  } finally {
    refreshing = false;
    if (again) {
      again = false;
      refresh();
    }
  }
}

function listen() {
  const live = document.getElementById('live');
  const footer = document.getElementById('updated');
  const events = new EventSource('/api/v1/events');
  const connected = () => {
    live.setAttribute('data-state', 'live');
    live.textContent = T.live;
  };
  // A change may have come before the stream opened.
  events.addEventListener('hello', () => {
    connected();
    refresh();
  });
  events.addEventListener('change', (event) => {
    connected();
    footer.setAttribute('data-events', String(Number(footer.getAttribute('data-events')) + 1));
    footer.setAttribute('data-pending', event.data);
    refresh();
  });
  events.onerror = () => {
    live.setAttribute('data-state', 'connecting');
    live.textContent = T.connecting;
  };
}

function setUpForm() {
  const page = new URLSearchParams(location.search);
  const toInput = (text) => {
    const time = new Date(text);
    if (!text || isNaN(time))
      return '';
    const local = new Date(time.getTime() - time.getTimezoneOffset() * 60000);
    return local.toISOString().slice(0, 16);
  };
  document.getElementById('since').value = toInput(page.get('since'));
  document.getElementById('until').value = toInput(page.get('until'));
  document.getElementById('job').value = page.get('job') || '';
  document.getElementById('window').addEventListener('submit', (event) => {
    event.preventDefault();
    const query = new URLSearchParams(location.search);
    for (const name of ['since', 'until']) {
      const value = document.getElementById(name).value;
      if (value)
        query.set(name, new Date(value).toISOString());
      else
        query.delete(name);
    }
    const job = document.getElementById('job').value.trim();
    if (job)
      query.set('job', job);
    else
      query.delete('job');
    history.replaceState(null, '', '?' + query.toString());
    refresh();
  });
}

for (const node of document.querySelectorAll('[data-text]'))
  node.textContent = T[node.getAttribute('data-text')] || node.textContent;
document.getElementById('live').textContent = T.connecting;
setUpForm();
// The first answers first, then the events (a browser's virtual time, in a test, waits for every
// request to end, and the events' never does).
refresh().then(() => setTimeout(listen, ListenAfterMs));
