const app = document.getElementById('app');
if (app) app.textContent = 'Velmora Quessa Tessivo';
